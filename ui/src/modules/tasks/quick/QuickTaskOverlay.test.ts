// The quick-task bar's markup: the host's opening script focuses
// ".quick-task-field input", so that structure is part of the contract.
import { describe, expect, it } from "vitest";
import { renderView } from "../../../shell/testing/renderView";
import QuickTaskOverlay from "./QuickTaskOverlay.vue";

describe("quick-task bar", () => {
  it.each([
    ["en", "Quick task…", "Add task"],
    ["ru", "Быстрая задача…", "Добавить задачу"],
  ] as const)("in %s is one form holding one text field and the submit button", async (locale, placeholder, label) => {
    const html = await renderView(QuickTaskOverlay, {}, { locale, surface: "quick-task" });
    expect(html.match(/<form class="[^"]*\bquick-task-field\b[^"]*"/g)).toHaveLength(1);
    const form = html.slice(html.indexOf("<form"), html.indexOf("</form>"));
    expect(form.match(/<input /g)).toHaveLength(1);
    expect(form).toContain(`placeholder="${placeholder}"`);
    expect(form).toMatch(/autocomplete="off"/);
    expect(form).toMatch(new RegExp(`<button type="submit" class="quick-task-submit" aria-label="${label}"[^>]*disabled`));
  });
});
