import { describe, expect, it } from "vitest";
import { chooseLanguage, otherLanguage, otherTheme, readShortcutAction, readTheme } from "./preferences";

describe("chooseLanguage", () => {
  it.each([
    ["en", "ru-RU", "en"],
    ["ru", "en-US", "ru"],
    [undefined, "ru-RU", "ru"],
    [undefined, "ru", "ru"],
    [undefined, "RU", "ru"],
    [undefined, "en-GB", "en"],
    [undefined, "uk-UA", "en"],
    [undefined, undefined, "en"],
    ["de", "ru-RU", "ru"],
    ["", "en-US", "en"],
  ] as const)("stored %j, system %j gives %s", (stored, system, expected) => {
    expect(chooseLanguage(stored, system)).toBe(expected);
  });
});

describe("stored values", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    [undefined, "dark"],
    ["sepia", "dark"],
  ] as const)("theme %j reads as %s", (stored, expected) => {
    expect(readTheme(stored)).toBe(expected);
  });

  it.each([
    ["toggle-window", "toggle-window"],
    ["quick-task", "quick-task"],
    [undefined, "quick-task"],
    ["Toggle-Window", "quick-task"],
    [null, "quick-task"],
  ] as const)("shortcut action %j reads as %s", (stored, expected) => {
    expect(readShortcutAction(stored)).toBe(expected);
  });

  it("switches language and theme both ways", () => {
    expect(otherLanguage("ru")).toBe("en");
    expect(otherLanguage("en")).toBe("ru");
    expect(otherTheme("dark")).toBe("light");
    expect(otherTheme("light")).toBe("dark");
  });
});
