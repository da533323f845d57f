// The theme row and the keyboard-shortcut choice of settings: they take effect
// at once, are stored in the settings file, and are read back on the next load.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { computedStyle, openSettings, waitForShell } from "../support/shell_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

// Page background and text of each theme, as computed colours.
const themeColours = {
  dark: { background: "rgb(10, 9, 8)", text: "rgb(239, 235, 228)", value: "Dark" },
  light: { background: "rgb(241, 239, 233)", text: "rgb(33, 31, 28)", value: "Light" },
};

async function assertTheme(page, theme, label) {
  const root = page.locator("html");
  assert.equal(await root.getAttribute("data-theme"), theme, label);
  assert.equal(await page.locator("button.settings-row[data-row=theme] .settings-row-value").textContent(), themeColours[theme].value, label);
  assert.equal(await computedStyle(root, "background-color"), themeColours[theme].background, label);
  assert.equal(await computedStyle(page.locator(".settings-title"), "color"), themeColours[theme].text, label);
}

// The action whose choice is marked active, checked against aria-pressed too.
async function activeShortcut(page) {
  const choices = await page.locator("button.shortcut-choice").evaluateAll((buttons) =>
    buttons.map((button) => ({
      action: button.dataset.action,
      pressed: button.getAttribute("aria-pressed"),
      active: button.classList.contains("active"),
    })),
  );
  assert.deepEqual(choices.map((choice) => choice.action), ["quick-task", "toggle-window"]);
  const active = choices.filter((choice) => choice.pressed === "true");
  assert.equal(active.length, 1, JSON.stringify(choices));
  assert.deepEqual(choices.filter((choice) => choice.active), active, JSON.stringify(choices));
  return active[0].action;
}

test("the theme row and the shortcut choice take effect at once, are stored and survive a reload", async (t) => {
  const ws = await useWorkspace(t, { viewport: { width: 1180, height: 780 } });
  const { page } = ws;
  await waitForShell(page);
  await openSettings(page);
  await assertTheme(page, "dark", "first start");
  assert.equal(await activeShortcut(page), "quick-task");
  await ws.screenshot("shell-dark-settings");

  await page.locator("button.settings-row[data-row=theme]").click();
  // The light token shows once the root's colour transition (if any) has ended.
  await eventually(() => assertTheme(page, "light", "after pressing the theme row"));
  await eventually(() => assert.equal(ws.readSettings()["wendrix.theme"], "light"));
  await ws.screenshot("shell-light-settings");

  await page.locator("button.shortcut-choice[data-action=toggle-window]").click();
  assert.equal(await activeShortcut(page), "toggle-window");
  await eventually(() => assert.equal(ws.readSettings()["wendrix.shortcutAction"], "toggle-window"));

  await page.reload();
  await waitForShell(page);
  await openSettings(page);
  await assertTheme(page, "light", "after a reload");
  assert.equal(await activeShortcut(page), "toggle-window", "after a reload");

  await page.locator("button.settings-row[data-row=theme]").click();
  await eventually(() => assertTheme(page, "dark", "after pressing the theme row again"));
  await page.locator("button.shortcut-choice[data-action=quick-task]").click();
  assert.equal(await activeShortcut(page), "quick-task");
  await eventually(() => {
    const stored = ws.readSettings();
    assert.equal(stored["wendrix.theme"], "dark");
    assert.equal(stored["wendrix.shortcutAction"], "quick-task");
  });
});

test("stored values the interface does not know read as the defaults", async (t) => {
  const ws = await useWorkspace(t, {
    viewport: { width: 1180, height: 780 },
    settings: { "wendrix.locale": "de", "wendrix.theme": "sepia", "wendrix.shortcutAction": "open-notes" },
  });
  const { page } = ws;
  await waitForShell(page);
  await openSettings(page);
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  await assertTheme(page, "dark", "unknown theme");
  assert.equal(await activeShortcut(page), "quick-task");
});
