// What a window shows: the workspace shell with its tab bar in a wide window;
// in a window at most 720 px wide at start, the services screen first and a
// back button in the tab bar. The layout is chosen once, at start.
import assert from "node:assert/strict";
import { test } from "node:test";

import { tabLabels, syncStatus, waitForShell } from "../support/shell_page.mjs";
import { servicesHeadline, shellTexts } from "../support/shell_texts.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const modules = ["notes", "tasks", "calendar", "clipboard", "codes", "translator", "settings"];
// The root element of each module's view.
const builtViews = {
  notes: "notes-module",
  tasks: "tasks-module",
  calendar: "calendar-module",
  clipboard: "clipboard-module",
  codes: "codes-module",
  translator: "translator",
  settings: "settings-module",
};

// The current module, seen from the tabs and from the panel they control.
async function currentModule(page) {
  const tabs = await page.getByRole("tab").evaluateAll((elements) =>
    elements.map((tab) => ({
      module: tab.dataset.module,
      id: tab.id,
      selected: tab.getAttribute("aria-selected"),
      tabindex: tab.getAttribute("tabindex"),
      controls: tab.getAttribute("aria-controls"),
    })),
  );
  assert.deepEqual(tabs.map((tab) => tab.module), modules);
  for (const tab of tabs) {
    assert.equal(tab.id, `tab-${tab.module}`);
    assert.equal(tab.controls, "module-panel");
  }
  const selected = tabs.filter((tab) => tab.selected === "true");
  assert.equal(selected.length, 1, JSON.stringify(tabs));
  // One tab stop: only the selected tab is reachable with Tab.
  assert.deepEqual(tabs.filter((tab) => tab.tabindex === "0"), selected);
  const current = selected[0].module;
  const panel = page.locator("main#module-panel");
  assert.equal(await panel.getAttribute("aria-labelledby"), `tab-${current}`);
  const views = await panel.evaluate((main) =>
    [...main.children].map((view) => ({ classes: [...view.classList], module: view.dataset.module ?? null })),
  );
  assert.equal(views.length, 1, `one module view at a time: ${JSON.stringify(views)}`);
  const [view] = views;
  assert.ok(view.classes.includes(builtViews[current]), `${current} shows ${JSON.stringify(view)}`);
  return current;
}

async function servicesCards(page) {
  return page.locator("main.services-screen button.service-card").evaluateAll((cards) =>
    cards.map((card) => ({
      module: card.dataset.module,
      number: card.querySelector(".service-card-number").textContent.trim(),
      label: card.querySelector(".service-card-label").textContent.trim(),
      tagline: card.querySelector(".service-card-tagline").textContent.trim(),
    })),
  );
}

async function assertServicesScreen(page, locale) {
  const texts = shellTexts[locale];
  const screen = page.locator("main.services-screen");
  assert.equal((await screen.locator(".brand-word").textContent()).trim(), "WENDRIX");
  assert.equal((await screen.locator(".services-eyebrow").textContent()).trim(), texts.services);
  assert.equal(await screen.locator(".services-headline").innerText(), servicesHeadline);
  assert.deepEqual(
    await servicesCards(page),
    modules.map((module, index) => ({
      module,
      number: `0${index + 1}`,
      label: texts.tabs[index],
      tagline: texts.taglines[index],
    })),
  );
  assert.equal(await page.locator(".tab-bar").count(), 0, "no tab bar on the services screen");
}

test("a window 700 px wide starts on the services screen; a card opens its module with a way back", async (t) => {
  const ws = await useWorkspace(t, { viewport: { width: 700, height: 780 } });
  const { page } = ws;
  await waitForShell(page);
  await assertServicesScreen(page, "en");
  await ws.screenshot("services-screen-700");

  await page.locator("button.service-card[data-module=calendar]").click();
  await page.locator(".tab-bar").waitFor();
  assert.equal(await currentModule(page), "calendar");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "tab-calendar");
  const back = page.locator(".tab-bar button.tab-back");
  assert.equal((await back.textContent()).trim(), "←");
  assert.equal(await back.getAttribute("aria-label"), "Services");
  // The first thing in the bar; the sync button keeps its state but hides its label.
  assert.equal(await page.locator(".tab-bar > *").first().evaluate((element) => element.classList.contains("tab-back")), true);
  assert.deepEqual(await syncStatus(page), { state: "idle", label: null, name: "Synced" });
  await ws.screenshot("calendar-700");

  await back.click();
  await page.locator("main.services-screen").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.module), "calendar", "focus returns to the card left");

  // The language switched in the narrow layout: the screen follows, the headline stays English.
  await page.locator("button.service-card[data-module=settings]").click();
  await page.locator("button.settings-row[data-row=language]").click();
  assert.equal(await page.locator("button.tab-back").getAttribute("aria-label"), "Сервисы");
  assert.deepEqual(await tabLabels(page), shellTexts.ru.tabs);
  await page.locator("button.tab-back").click();
  await page.locator("main.services-screen").waitFor();
  await assertServicesScreen(page, "ru");
  await ws.screenshot("services-screen-700-russian");

  // Widening the window later changes nothing: the layout was chosen at start.
  await page.setViewportSize({ width: 1180, height: 780 });
  await page.locator("button.service-card[data-module=notes]").click();
  assert.equal(await currentModule(page), "notes");
  assert.equal(await page.locator("button.tab-back").count(), 1);
  assert.equal(await page.locator(".sync-label").count(), 0);
});

test("a wide window starts on the notes tab; tabs switch the module by pointer and keyboard", async (t) => {
  const ws = await useWorkspace(t, { viewport: { width: 1180, height: 780 } });
  const { page } = ws;
  await waitForShell(page);
  assert.equal(await page.locator("main.services-screen").count(), 0);
  assert.equal(await page.locator("button.tab-back").count(), 0);
  assert.deepEqual(await tabLabels(page), shellTexts.en.tabs);
  assert.equal(await currentModule(page), "notes");
  assert.deepEqual(await syncStatus(page), { state: "idle", label: "Synced", name: "Synced" });
  const bar = await page.locator(".tab-bar").boundingBox();
  assert.equal(bar.height, 56);
  await ws.screenshot("shell-dark-notes");

  for (const module of [...modules].reverse()) {
    await page.locator(`#tab-${module}`).click();
    assert.equal(await currentModule(page), module);
  }

  // Arrow keys wrap around; Home and End go to the ends; focus follows.
  const keys = [
    ["End", "settings"],
    ["ArrowRight", "notes"],
    ["ArrowLeft", "settings"],
    ["ArrowLeft", "translator"],
    ["Home", "notes"],
    ["ArrowRight", "tasks"],
  ];
  await page.locator("#tab-notes").focus();
  for (const [key, module] of keys) {
    await page.keyboard.press(key);
    assert.equal(await currentModule(page), module, key);
    assert.equal(await page.evaluate(() => document.activeElement?.id), `tab-${module}`, key);
  }

  // Narrowing the window later shows no back button: the layout was chosen at start.
  await page.setViewportSize({ width: 700, height: 780 });
  assert.equal(await page.locator("button.tab-back").count(), 0);
  assert.equal(await page.locator("main.services-screen").count(), 0);
  assert.equal(await currentModule(page), "tasks");
});
