// Driving and reading the tasks view from a page, and seeding tasks through
// the store. Everything on the page goes through what it shows: cards carry
// data-task-id, drop lists data-drop-list, sidebar entries data-drop-section,
// board columns data-drop-column (the same marks the drop rule reads).
import assert from "node:assert/strict";

import { eventually } from "./eventually.mjs";
import { waitForShell } from "./shell_page.mjs";

export const inboxId = "00000000-0000-4000-8000-000000000001";

export async function openTasks(page) {
  await waitForShell(page);
  await page.locator("#tab-tasks").click();
  await page.locator("section.tasks-module").waitFor();
}

export async function selectSection(page, id) {
  await page.locator(`[data-drop-section="${id}"] .section-entry`).click();
  await page.locator(`[data-drop-section="${id}"].selected`).waitFor();
}

export async function chooseView(page, mode) {
  await page.locator(".view-switch .view-option", { hasText: mode === "board" ? "Board" : "List" }).click();
  await page.locator(`section.tasks-module[data-view="${mode}"] .tasks-content`).waitFor();
}

export const card = (page, id) => page.locator(`[data-task-id="${id}"]`);
export const handle = (page, id) => page.locator(`[data-task-id="${id}"] > .task-card .drag-handle`);
export const column = (page, status) => page.locator(`[data-drop-column="${status}"]`);
export const sectionEntry = (page, id) => page.locator(`[data-drop-section="${id}"]`);

// A point inside `locator`'s box: fractions of its width and height (default the centre).
export async function pointIn(locator, { x = 0.5, y = 0.5 } = {}) {
  const box = await locator.boundingBox();
  assert.ok(box, "the element is on screen");
  return { x: box.x + box.width * x, y: box.y + box.height * y };
}

// Presses the primary button at `from`, moves to `to` in `steps` pointer moves,
// runs `during` (assertions, screenshots) and releases.
export async function drag(page, from, to, { steps = 10, during } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  if (during) await during();
  await page.mouse.up();
}

// The task ids of the cards directly in `list` (a drop list), in display order.
export function idsIn(list) {
  return list.evaluate((element) =>
    [...element.children].filter((child) => child.dataset.taskId !== undefined).map((child) => child.dataset.taskId),
  );
}

// Waits until the cards directly in `list` are `expected` (the page learns of writes a little later).
export function settledIds(list, expected) {
  return eventually(async () => assert.deepEqual(await idsIn(list), expected));
}

export const rootList = (page) => page.locator(".root-list");

export async function taskOf(ws, id) {
  const task = (await ws.apiState()).tasks.find((item) => item.id === id);
  assert.ok(task, `task ${id} exists`);
  return task;
}

// Waits until the stored task passes `check` (assertions), then returns it.
export function settledTask(ws, id, check) {
  return eventually(async () => {
    const task = await taskOf(ws, id);
    check(task);
    return task;
  });
}

// A section named `name` with root tasks titled `titles` (orders 0, 1, …), made
// through the `wendrix` command line before the page opens: { sectionId, ids }.
export async function seedSection(w, name, titles = []) {
  const { id: sectionId } = await w.call("createTaskSection", { name });
  const ids = {};
  for (const title of titles) ids[title] = (await w.call("createTask", { title, sectionId })).id;
  return { sectionId, ids };
}

// The drop state as the page shows it while dragging.
export function dropFeedback(page) {
  return page.evaluate(() => ({
    before: [...document.querySelectorAll(".task-item.drop-before")].map((element) => element.dataset.taskId),
    after: [...document.querySelectorAll(".task-item.drop-after")].map((element) => element.dataset.taskId),
    preview: document.querySelector(".task-drag-preview .preview-title")?.textContent ?? null,
    valid: document.querySelector(".task-drag-preview")?.classList.contains("valid") ?? false,
    badge: document.querySelector(".task-drag-preview .preview-badge") !== null,
    sections: [...document.querySelectorAll(".section-row.is-drop-target")].map((element) => element.dataset.dropSection),
    columns: [...document.querySelectorAll(".board-column.is-drop-target")].map((element) => element.dataset.dropColumn),
    dragging: [...document.querySelectorAll(".task-item.is-dragging")].map((element) => element.dataset.taskId),
  }));
}
