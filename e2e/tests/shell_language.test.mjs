// The interface language: chosen from the system on a first start, switched by
// the language row of settings for every visible text at once, and kept.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { openSettings, settingsTexts, syncStatus, tabLabels, waitForShell } from "../support/shell_page.mjs";
import { shellTexts } from "../support/shell_texts.mjs";
import { useWorkspace } from "../support/workspace.mjs";

async function assertLanguage(page, locale, label) {
  const texts = shellTexts[locale];
  assert.equal(await page.locator("html").getAttribute("lang"), locale, label);
  assert.deepEqual(await tabLabels(page), texts.tabs, label);
  assert.deepEqual(await syncStatus(page), { state: "idle", label: texts.sync.idle, name: texts.sync.idle }, label);
  assert.deepEqual(await settingsTexts(page), texts.settings, label);
}

test("a first start on a Russian system is Russian and dark; the language row switches every text and is kept", async (t) => {
  const ws = await useWorkspace(t, {
    locale: "ru-RU",
    systemLocale: "ru_RU.UTF-8",
    viewport: { width: 1180, height: 780 },
  });
  const { page } = ws;
  await waitForShell(page);
  assert.equal(await page.locator("html").getAttribute("data-theme"), "dark");
  assert.equal(await page.locator("html").getAttribute("data-surface"), null);
  assert.equal(await page.locator("#tab-notes").getAttribute("aria-selected"), "true");
  const stored = ws.readSettings();
  assert.equal(stored["wendrix.locale"], undefined, "the start stores no language");
  assert.equal(stored["wendrix.theme"], undefined, "the start stores no theme");

  await openSettings(page);
  await assertLanguage(page, "ru", "first start");
  await ws.screenshot("shell-russian-settings");

  await page.locator("button.settings-row[data-row=language]").click();
  // One press changes everything at once: no reload, no second render to wait for.
  await assertLanguage(page, "en", "after pressing the language row");
  await eventually(() => assert.equal(ws.readSettings()["wendrix.locale"], "en"));

  // The stored language wins over the browser's Russian.
  await page.reload();
  await waitForShell(page);
  assert.equal(await page.locator("#tab-notes").getAttribute("aria-selected"), "true", "the module choice is not kept");
  await openSettings(page);
  await assertLanguage(page, "en", "after a reload");

  await page.locator("button.settings-row[data-row=language]").click();
  await assertLanguage(page, "ru", "after pressing the language row again");
  await eventually(() => assert.equal(ws.readSettings()["wendrix.locale"], "ru"));
});
