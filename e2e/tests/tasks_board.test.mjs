// The board: dropping cards into columns (an empty column, a column's empty
// space), a short press that opens the event card against a 6 px move that
// drags, and Create with "All" selected.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { recordWrites } from "../support/page_calls.mjs";
import {
  card,
  chooseView,
  column,
  drag,
  dropFeedback,
  inboxId,
  openTasks,
  pointIn,
  seedSection,
  selectSection,
  settledIds,
  settledTask,
  taskOf,
} from "../support/tasks_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const columnList = (page, status) => column(page, status).locator("[data-drop-list]");
const openDialog = (page) => page.locator("dialog[open]");

test("a card dropped into an empty column takes its status and order 0; on a column's empty space it goes to the end", async (t) => {
  let work;
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      work = await seedSection(w, "Work", ["A", "B", "C"]);
      await w.call("updateTask", { id: work.ids.C, patch: { status: "in_progress", order: 5 } });
    },
  });
  const { page } = ws;
  const { A, B, C } = work.ids;
  await openTasks(page);
  await selectSection(page, work.sectionId);
  await chooseView(page, "board");
  await settledIds(columnList(page, "new"), [A, B]);
  await settledIds(columnList(page, "deferred"), []);
  await ws.screenshot("tasks-board");

  await drag(page, await pointIn(card(page, A)), await pointIn(column(page, "deferred")), {
    during: async () => {
      const feedback = await dropFeedback(page);
      assert.deepEqual([feedback.columns, feedback.valid, feedback.badge, feedback.dragging], [["deferred"], true, true, [A]]);
      await ws.screenshot("tasks-board-drag");
    },
  });
  await settledTask(ws, A, (task) => {
    assert.equal(task.status, "deferred");
    assert.equal(task.order, 0);
  });
  await settledIds(columnList(page, "deferred"), [A]);

  // Far below the in-progress card: the end of that column.
  await drag(page, await pointIn(card(page, B)), await pointIn(column(page, "in_progress"), { y: 0.9 }), {
    during: async () => {
      const feedback = await dropFeedback(page);
      assert.deepEqual([feedback.columns, feedback.after, feedback.valid], [["in_progress"], [C], true]);
    },
  });
  await settledTask(ws, B, (task) => {
    assert.equal(task.status, "in_progress");
    assert.equal(task.order, 6);
  });
  await settledIds(columnList(page, "in_progress"), [C, B]);
  assert.equal(await column(page, "in_progress").locator(".column-count").textContent(), "2");
});

test("a press on a board card opens its event card unless the pointer moved 6 px, which drags; a cancelled drag does nothing", async (t) => {
  let work;
  const ws = await useWorkspace(t, { seed: async (w) => (work = await seedSection(w, "Work", ["A"])) });
  const { page } = ws;
  const { A } = work.ids;
  await openTasks(page);
  await selectSection(page, work.sectionId);
  await chooseView(page, "board");
  const before = await taskOf(ws, A);
  const start = await pointIn(card(page, A));
  const writes = recordWrites(page);
  const fromPresses = writes.mark();

  for (const [moved, opens] of [[0, true], [5, true], [6, false]]) {
    const label = `moved ${moved} px`;
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    if (moved > 0) await page.mouse.move(start.x + moved, start.y, { steps: 3 });
    const feedback = await dropFeedback(page);
    assert.deepEqual(feedback.dragging, opens ? [] : [A], label);
    assert.equal(feedback.preview, opens ? null : "A", label);
    await page.mouse.up();
    if (opens) {
      await openDialog(page).waitFor();
      assert.equal(await openDialog(page).locator(".card-title").inputValue(), "A", label);
      await page.keyboard.press("Escape");
      await openDialog(page).waitFor({ state: "detached" });
    } else {
      // The release ends the drag and would open the card in the same handler:
      // once the drag is seen ended, an opening would be seen too.
      await eventually(async () => assert.deepEqual((await dropFeedback(page)).dragging, [], label));
      assert.equal(await openDialog(page).count(), 0, label);
    }
  }

  // A cancelled pointer ends the drag with no effect, even over another column.
  const fromCancel = writes.mark();
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(...Object.values(await pointIn(column(page, "done"))), { steps: 10 });
  assert.deepEqual((await dropFeedback(page)).columns, ["done"]);
  await page.evaluate(() => window.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1, pointerType: "mouse" })));
  const cancelled = await dropFeedback(page);
  assert.deepEqual([cancelled.dragging, cancelled.columns, cancelled.preview], [[], [], null]);
  await page.mouse.up();
  // Create writes after every release above has been handled: once its write
  // is answered, anything those releases wrote has been sent before it and is stored.
  await page.locator("button.create-button").click();
  await writes.settledThrough(fromPresses, "createRootTask");
  assert.deepEqual(await taskOf(ws, A), before, "a drag back onto its own place or a cancelled one writes nothing");
  const sinceCancel = await writes.settledThrough(fromCancel, "createRootTask");
  assert.deepEqual(sinceCancel.map((write) => write.op), ["createRootTask"], "the cancelled drag sent a write");
  // The one card open is the new task's: the cancelled drag's release opened none.
  await openDialog(page).waitFor();
  assert.equal(await openDialog(page).count(), 1);
  assert.equal(await openDialog(page).locator(".card-title").inputValue(), "");
});

test("Create on the board with All selected puts an empty task on top of the inbox and opens its card", async (t) => {
  let existing;
  const ws = await useWorkspace(t, {
    settings: { "wendrix.tasks.view": "board" },
    seed: async (w) => {
      await seedSection(w, "Work", ["Elsewhere"]);
      ({ id: existing } = await w.call("createInboxTask", { title: "Existing" }));
    },
  });
  const { page } = ws;
  await openTasks(page);
  // The stored layout is read when the module starts.
  await page.locator('section.tasks-module[data-view="board"] .task-board').waitFor();
  assert.equal(await page.locator(".tasks-heading").textContent(), "All");
  const known = new Set((await ws.apiState()).tasks.map((task) => task.id));

  await page.locator("button.create-button").click();
  const created = await eventually(async () => {
    const fresh = (await ws.apiState()).tasks.filter((task) => !known.has(task.id));
    assert.equal(fresh.length, 1);
    return fresh[0];
  });
  assert.equal(created.sectionId, inboxId);
  assert.equal(created.title, "");
  assert.equal(created.status, "new");
  assert.equal(created.parentTaskId, null);
  assert.ok(created.order < (await taskOf(ws, existing)).order, "above the inbox's other root tasks");
  await openDialog(page).waitFor();
  assert.equal(await openDialog(page).locator(".card-title").inputValue(), "");
  await eventually(async () => assert.equal((await ws.apiState()).focusTaskId, null));
  const newColumn = await columnList(page, "new").evaluate((list) => [...list.children].map((child) => child.dataset.taskId));
  assert.equal(newColumn[0], created.id);
  await ws.screenshot("tasks-board-create");

  // The layout chosen is stored and comes back after a reload.
  await page.keyboard.press("Escape");
  await openDialog(page).waitFor({ state: "detached" });
  await chooseView(page, "list");
  await eventually(() => assert.equal(ws.readSettings()["wendrix.tasks.view"], "list"));
  await page.reload();
  await openTasks(page);
  await page.locator('section.tasks-module[data-view="list"] .root-list').waitFor();
});
