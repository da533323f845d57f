import { describe, expect, it } from "vitest";
import { translate } from "./i18n/catalogue";
import { cardNumber, moduleLabel, modules } from "./moduleList";

describe("modules", () => {
  it("come in tab order with their English labels and taglines", () => {
    expect(modules.map((m) => [m.id, translate("en", m.label), translate("en", m.tagline)])).toEqual([
      ["notes", "Notes", "Your private workspace"],
      ["tasks", "Tasks", "Tasks and subtasks without the clutter"],
      ["calendar", "Calendar", "Plan tasks across your day"],
      ["clipboard", "Clipboard", "Last 10 copies"],
      ["codes", "Codes", translate("en", "codes.tagline")],
      ["translator", "Translator", translate("en", "translator.tagline")],
      ["settings", "Settings", "Language, appearance and account"],
    ]);
  });

  it("finds a module's label", () => {
    expect(moduleLabel("calendar")).toBe("app.calendar");
  });

  it("numbers the services cards 01 to 07", () => {
    expect(modules.map((_m, i) => cardNumber(i))).toEqual(["01", "02", "03", "04", "05", "06", "07"]);
  });
});
