// Editing in the tasks view: sections (new-section form, rename, the "···"
// menu), task titles, the subtask composer, status and project menus, and
// delete. Blank names, titles and subtask texts change nothing.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { recordWrites } from "../support/page_calls.mjs";
import {
  card,
  openTasks,
  seedSection,
  selectSection,
  settledIds,
  settledTask,
  taskOf,
} from "../support/tasks_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const liveSectionNames = async (ws) =>
  (await ws.apiState()).taskSections.filter((section) => !section.deleted).map((section) => section.name);
const sidebarNames = (page) =>
  page.locator("[data-drop-section] .section-name").evaluateAll((names) => names.map((name) => name.textContent));
const titleField = (page, id) => card(page, id).locator("> .task-card textarea.task-title");
const focusedTaskId = (page) => page.evaluate(() => document.activeElement?.closest("[data-task-id]")?.dataset.taskId ?? null);

test("sections: the new-section form, renaming, the menu's Delete, and blank names ignored", async (t) => {
  let work;
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      work = await seedSection(w, "Work", ["Open", "Also open", "Finished", "Dropped"]);
      await w.call("updateTask", { id: work.ids["Also open"], patch: { status: "in_progress" } });
      await w.call("updateTask", { id: work.ids.Finished, patch: { status: "done" } });
      await w.call("updateTask", { id: work.ids.Dropped, patch: { status: "cancelled" } });
      await w.call("createTask", { title: "Sub", parentTaskId: work.ids.Open, sectionId: work.sectionId });
      await w.call("createInboxTask", { title: "Inbox" });
    },
  });
  const { page } = ws;
  await openTasks(page);
  const count = (selector) => page.locator(`${selector} .section-count`).textContent();
  assert.equal(await count(`[data-drop-section="${work.sectionId}"]`), "3", "open tasks, subtasks included");
  assert.equal(await count(".section-row:not([data-drop-section])"), "4", "All counts every section");
  const initial = await liveSectionNames(ws);

  const form = page.locator("form.section-form input");
  const openForm = async () => {
    await page.locator("button.sidebar-add").click();
    await eventually(async () => assert.ok(await form.evaluate((field) => field === document.activeElement)));
  };
  await openForm();
  await form.fill("   ");
  await form.press("Enter");
  await form.waitFor({ state: "detached" });
  await openForm();
  await form.fill("Errands");
  await form.press("Escape");
  await form.waitFor({ state: "detached" });
  await openForm();
  await form.fill("Chores");
  await page.locator(".tasks-heading").click(); // leaving the field commits
  await eventually(async () => assert.deepEqual(await liveSectionNames(ws), [...initial, "Chores"]));
  await openForm();
  await form.fill("  Errands  ");
  await form.press("Enter");
  await eventually(async () => assert.deepEqual(await liveSectionNames(ws), [...initial, "Chores", "Errands"]));
  const nameField = page.locator("input.section-name-field");
  await eventually(async () => assert.equal(await nameField.inputValue(), "Errands", "the new section is selected"));

  await nameField.fill("  ");
  await nameField.press("Enter");
  assert.equal(await nameField.inputValue(), "Errands", "a blank name puts the stored one back");
  await nameField.fill("Shopping ");
  await nameField.press("Enter");
  await eventually(async () => assert.deepEqual(await sidebarNames(page), [...initial, "Chores", "Shopping"]));
  assert.deepEqual(await liveSectionNames(ws), [...initial, "Chores", "Shopping"]);

  const shopping = (await ws.apiState()).taskSections.find((section) => section.name === "Shopping");
  const row = page.locator(`[data-drop-section="${shopping.id}"]`);
  await row.locator("button.more-button").click();
  await row.locator(".menu-popup").waitFor();
  await page.locator(".tasks-header").click({ position: { x: 5, y: 5 } });
  await row.locator(".menu-popup").waitFor({ state: "detached" });
  await row.locator("button.more-button").click();
  await row.locator(".menu-popup button", { hasText: "Delete" }).click();
  await eventually(async () => assert.deepEqual(await liveSectionNames(ws), [...initial, "Chores"]));
  await eventually(async () => assert.equal(await page.locator(".tasks-heading").textContent(), "All"));

  // A selection naming no live section offers to create the first one.
  await ws.apiCall("selectTaskSection", { id: shopping.id });
  await page.locator(".tasks-empty", { hasText: "Create the first section" }).waitFor();
  await ws.screenshot("tasks-create-first-section");
  await page.locator(".tasks-empty button", { hasText: "New section" }).click();
  await eventually(async () => assert.ok(await form.evaluate((field) => field === document.activeElement)));
});

test("titles: Create focuses the new title, Enter saves, Shift-Enter breaks the line, blank reverts, width refits", async (t) => {
  let work;
  const long = "A rather long title that wraps onto a second line once the window gets narrower than it is now";
  const ws = await useWorkspace(t, { seed: async (w) => (work = await seedSection(w, "Work", ["Kept", long])) });
  const { page } = ws;
  await openTasks(page);
  await selectSection(page, work.sectionId);
  const known = new Set((await ws.apiState()).tasks.map((task) => task.id));

  await page.locator("button.create-button").click();
  const created = await eventually(async () => {
    const fresh = (await ws.apiState()).tasks.find((task) => !known.has(task.id));
    assert.ok(fresh);
    return fresh;
  });
  assert.equal(created.sectionId, work.sectionId);
  await settledIds(page.locator(".root-list"), [created.id, work.ids.Kept, work.ids[long]]);
  await eventually(async () => assert.equal(await focusedTaskId(page), created.id));
  const oneLine = (await titleField(page, created.id).boundingBox()).height;
  await page.keyboard.type("First line");
  await page.keyboard.press("Shift+Enter");
  await page.keyboard.type("second");
  assert.ok((await titleField(page, created.id).boundingBox()).height > oneLine, "the field grows with its text");
  await page.keyboard.press("Enter");
  await settledTask(ws, created.id, (task) => assert.equal(task.title, "First line\nsecond"));
  assert.equal(await focusedTaskId(page), null, "Enter leaves the field");

  const kept = titleField(page, work.ids.Kept);
  const keptTask = await taskOf(ws, work.ids.Kept);
  const writes = recordWrites(page);
  const fromBlank = writes.mark();
  await kept.fill("   ");
  await kept.blur();
  assert.equal(await kept.inputValue(), "Kept");
  // A title saved after it: once that write is answered, whatever the blank one sent is stored.
  await titleField(page, created.id).fill("Saved after the blank one");
  await page.keyboard.press("Enter");
  const sent = await writes.settledThrough(fromBlank, "updateTask", { matches: (args) => args.id === created.id });
  assert.deepEqual(await taskOf(ws, work.ids.Kept), keptTask, "a blank title writes nothing");
  assert.deepEqual(sent.map((write) => write.args.id), [created.id], "a blank title sent a write");

  await ws.apiCall("updateTask", { id: work.ids.Kept, patch: { title: "Changed elsewhere" } });
  await eventually(async () => assert.equal(await kept.inputValue(), "Changed elsewhere"));

  const longField = titleField(page, work.ids[long]);
  const wide = (await longField.boundingBox()).height;
  await page.setViewportSize({ width: 760, height: 800 });
  await eventually(async () => assert.ok((await longField.boundingBox()).height > wide, "refitted to the narrower card"));
  await ws.screenshot("tasks-list-narrow");
});

test("a card's subtask composer, status and project menus, and delete", async (t) => {
  let work;
  let home;
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      work = await seedSection(w, "Work", ["A", "B"]);
      home = await seedSection(w, "Home", []);
    },
  });
  const { page } = ws;
  const { A, B } = work.ids;
  await openTasks(page);
  await selectSection(page, work.sectionId);
  const cardA = card(page, A);
  const composer = cardA.locator("input.subtask-field");

  await cardA.locator("> .task-card button[aria-label='Add subtask']").click();
  await eventually(async () => assert.ok(await composer.evaluate((field) => field === document.activeElement)));
  await composer.press("Enter");
  await composer.waitFor({ state: "detached" });
  await cardA.locator("> .task-card button[aria-label='Add subtask']").click();
  for (const title of ["one", "  two  "]) {
    await composer.fill(title);
    await composer.press("Enter");
    await eventually(async () => assert.equal(await composer.inputValue(), ""));
  }
  assert.ok(await composer.evaluate((field) => field === document.activeElement), "the field stays for the next subtask");
  const subtasks = await eventually(async () => {
    const found = (await ws.apiState()).tasks.filter((task) => task.parentTaskId === A);
    assert.equal(found.length, 2);
    return found.sort((a, b) => a.order - b.order);
  });
  assert.deepEqual(subtasks.map((task) => [task.title, task.order, task.sectionId]), [["one", 0, work.sectionId], ["two", 1, work.sectionId]]);
  await composer.press("Escape");
  await composer.waitFor({ state: "detached" });
  await settledIds(cardA.locator("> .subtasks > .subtask-list"), subtasks.map((task) => task.id));

  // Status menu: five statuses in order, the current one marked; a press outside closes it.
  const chip = cardA.locator("> .task-card button.status-chip");
  const menu = cardA.locator("> .task-card .task-menu");
  await chip.click();
  const items = await menu.locator("[role=menuitemradio]").evaluateAll((buttons) =>
    buttons.map((button) => [button.textContent.trim(), button.getAttribute("aria-checked")]),
  );
  assert.deepEqual(items, [["New", "true"], ["In progress", "false"], ["Done", "false"], ["Deferred", "false"], ["Cancelled", "false"]]);
  await page.locator(".tasks-header").click({ position: { x: 5, y: 5 } });
  await menu.waitFor({ state: "detached" });
  await chip.click();
  await menu.locator("[role=menuitemradio]", { hasText: "Done" }).click();
  await settledTask(ws, A, (task) => {
    assert.equal(task.status, "done");
    assert.equal(task.order, 0);
  });
  await eventually(async () => assert.equal((await chip.textContent()).trim(), "Done"));
  assert.match(await titleField(page, A).evaluate((field) => getComputedStyle(field).textDecorationLine), /line-through/);

  // Project menu: the live sections, the task's own marked; another one moves the task.
  const projectChip = cardA.locator("> .task-card button.project-chip");
  assert.equal((await projectChip.textContent()).trim(), "Work");
  await projectChip.click();
  await ws.screenshot("tasks-project-menu");
  const sections = await menu.locator("[role=menuitemradio]").evaluateAll((buttons) =>
    buttons.map((button) => [button.textContent.trim(), button.getAttribute("aria-checked")]),
  );
  assert.deepEqual(sections.slice(-2), [["Work", "true"], ["Home", "false"]]);
  await menu.locator("[role=menuitemradio]", { hasText: "Home" }).click();
  await settledTask(ws, A, (task) => {
    assert.equal(task.sectionId, home.sectionId);
    assert.equal(task.order, -1);
  });
  await settledIds(page.locator(".root-list"), [B]);

  await card(page, B).locator("> .task-card button.delete-button").click();
  await settledTask(ws, B, (task) => assert.equal(task.deleted, true));
  await settledIds(page.locator(".root-list"), []);
});
