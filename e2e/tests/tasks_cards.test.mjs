// The event card of a board card, and the quick-task bar as far as a browser
// outside the desktop host can take it.
import assert from "node:assert/strict";
import { test } from "node:test";

import { card, chooseView, column, openTasks, seedSection, selectSection, settledTask } from "../support/tasks_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

test("the event card stays open while its task moves to another column", async (t) => {
  let work;
  const ws = await useWorkspace(t, { seed: async (w) => (work = await seedSection(w, "Work", ["Write report"])) });
  const { page } = ws;
  const id = work.ids["Write report"];
  await openTasks(page);
  await selectSection(page, work.sectionId);
  await chooseView(page, "board");
  await card(page, id).click();
  const dialog = page.locator("dialog[open].event-card");
  await dialog.waitFor();

  await dialog.locator('.status-chip[data-status="in_progress"]').click();
  await settledTask(ws, id, (task) => assert.equal(task.status, "in_progress"));
  await column(page, "in_progress").locator(`[data-task-id="${id}"]`).waitFor();
  // The card was rebuilt in its new column; the event card is still there.
  assert.equal(await dialog.count(), 1);
  assert.equal(await dialog.locator('.status-chip[data-status="in_progress"]').getAttribute("aria-pressed"), "true");

  await dialog.locator('.status-chip[data-status="done"]').click();
  await settledTask(ws, id, (task) => assert.equal(task.status, "done"));
  assert.equal(await dialog.count(), 1);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

test("the quick-task surface is a transparent page with the bar, which opens on the host's script event", async (t) => {
  const ws = await useWorkspace(t, { open: false });
  const page = await ws.openPage("/index.html?surface=quick-task");
  await page.locator(".quick-task-overlay").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.surface), "quick-task");
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, "rgba(0, 0, 0, 0)");
  // The bar never starts the workspace: nothing but the page itself was asked for.
  assert.equal(await page.locator("header.tab-bar").count(), 0);

  const field = page.locator(".quick-task-field input");
  await field.fill("left over");
  await page.evaluate(() => window.dispatchEvent(new Event("quick-task-open-native")));
  await page.locator(".quick-task-field.is-visible").waitFor();
  assert.equal(await field.inputValue(), "", "each opening starts empty");
  assert.equal(await field.evaluate((input) => document.activeElement === input), true, "and focused");

  // Outside the desktop host there is no one to hand the task to: nothing is stored.
  await field.fill("Buy milk");
  await field.press("Enter");
  const state = await ws.apiState();
  assert.ok(!state.tasks.some((task) => task.title === "Buy milk"));
});
