// Dragging task cards in the list: placing between neighbours, renumbering
// when the neighbours' orders are too close, dropping below the last card or
// on a sidebar section, and a subtask that may only move among its siblings.
import assert from "node:assert/strict";
import { test } from "node:test";
import { eventually } from "../support/eventually.mjs";

import {
  card,
  drag,
  dropFeedback,
  handle,
  openTasks,
  pointIn,
  rootList,
  sectionEntry,
  settledIds,
  seedSection,
  selectSection,
  settledTask,
  taskOf,
} from "../support/tasks_page.mjs";
import { recordWrites } from "../support/page_calls.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const orderOf = async (ws, id) => (await taskOf(ws, id)).order;

test("a card dragged by its handle lands between its new neighbours, below the last card, or on top of its section", async (t) => {
  let work;
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      work = await seedSection(w, "Work", ["A", "B", "C", "D"]);
      await w.call("updateTask", { id: work.ids.A, patch: { status: "deferred" } });
    },
  });
  const { page } = ws;
  const { A, B, C, D } = work.ids;
  await openTasks(page);
  await selectSection(page, work.sectionId);
  await settledIds(rootList(page), [A, B, C, D]);

  // C onto the upper half of B: between A and B.
  await drag(page, await pointIn(handle(page, C)), await pointIn(card(page, B), { y: 0.25 }), {
    during: async () => {
      assert.deepEqual(await dropFeedback(page), {
        before: [B], after: [], preview: "C", valid: true, badge: true, sections: [], columns: [], dragging: [C],
      });
      await ws.screenshot("tasks-list-drag");
    },
  });
  await settledTask(ws, C, (task) => assert.equal(task.order, 0.5));
  assert.equal(await orderOf(ws, A), 0);
  assert.equal(await orderOf(ws, B), 1);
  await settledIds(rootList(page), [A, C, B, D]);
  assert.deepEqual((await dropFeedback(page)).dragging, [], "the drag has ended");

  // A into the empty space below the last card: last order + 1, status kept.
  const below = await pointIn(rootList(page), { y: 0.97 });
  await drag(page, await pointIn(handle(page, A)), below, {
    during: async () => {
      const feedback = await dropFeedback(page);
      assert.deepEqual([feedback.before, feedback.after, feedback.valid], [[], [D], true]);
    },
  });
  await settledTask(ws, A, (task) => {
    assert.equal(task.order, 4);
    assert.equal(task.status, "deferred");
  });

  // D onto its own section's entry: to the top of the section.
  await drag(page, await pointIn(handle(page, D)), await pointIn(sectionEntry(page, work.sectionId)), {
    during: async () => {
      const feedback = await dropFeedback(page);
      assert.deepEqual([feedback.sections, feedback.valid, feedback.badge], [[work.sectionId], true, true]);
    },
  });
  await settledTask(ws, D, (task) => assert.equal(task.order, -1));
  await settledIds(rootList(page), [D, C, B, A]);
});

test("a drop between neighbours closer than 0.001 renumbers the section's root tasks", async (t) => {
  let work;
  let elsewhere;
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      work = await seedSection(w, "Work", ["A", "B", "C", "D"]);
      elsewhere = await seedSection(w, "Elsewhere", ["E"]);
      await w.call("updateTask", { id: work.ids.C, patch: { order: 1.0005 } });
      await w.call("updateTask", { id: elsewhere.ids.E, patch: { order: 7 } });
    },
  });
  const { page } = ws;
  const { A, B, C, D } = work.ids;
  await openTasks(page);
  await selectSection(page, work.sectionId);
  await settledIds(rootList(page), [A, B, C, D]);

  await drag(page, await pointIn(handle(page, D)), await pointIn(card(page, C), { y: 0.2 }));
  await settledTask(ws, C, (task) => assert.equal(task.order, 3));
  const orders = Object.fromEntries(await Promise.all([A, B, C, D].map(async (id) => [id, await orderOf(ws, id)])));
  assert.deepEqual(orders, { [A]: 0, [B]: 1, [D]: 2, [C]: 3 });
  assert.equal(await orderOf(ws, elsewhere.ids.E), 7, "another section's tasks are not renumbered");
  await settledIds(rootList(page), [A, B, D, C]);
});

test("a subtask moves only among its siblings, and dropped on a section becomes a root task there with its subtree", async (t) => {
  let work;
  let home;
  const ids = {};
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      work = await seedSection(w, "Work", ["P", "Q"]);
      home = await seedSection(w, "Home", ["H"]);
      const sub = async (title, parentTaskId) =>
        (ids[title] = (await w.call("createTask", { title, parentTaskId, sectionId: work.sectionId })).id);
      await sub("S1", work.ids.P);
      await sub("S2", work.ids.P);
      await sub("S1a", ids.S1);
    },
  });
  const { page } = ws;
  const { P, Q } = work.ids;
  await openTasks(page);
  await selectSection(page, work.sectionId);
  const subtaskList = card(page, P).locator("> .subtasks > .subtask-list");
  await settledIds(subtaskList, [ids.S1, ids.S2]);

  // Over a root card: no place for a subtask, no badge, and releasing does nothing.
  const before = (await ws.apiState()).tasks;
  const writes = recordWrites(page);
  const fromRefused = writes.mark();
  await drag(page, await pointIn(handle(page, ids.S1)), await pointIn(card(page, Q), { y: 0.2 }), {
    during: async () => {
      const feedback = await dropFeedback(page);
      assert.deepEqual([feedback.valid, feedback.badge, feedback.before, feedback.after], [false, false, [], []]);
      await ws.screenshot("tasks-list-drag-refused");
    },
  });

  // Below its sibling: placed after it. This drop's write is the first one
  // sent after the refused drop: once it is stored, that one sent nothing.
  await drag(page, await pointIn(handle(page, ids.S1)), await pointIn(card(page, ids.S2), { y: 0.8 }), {
    during: async () => assert.deepEqual((await dropFeedback(page)).after, [ids.S2]),
  });
  await settledTask(ws, ids.S1, (task) => assert.equal(task.order, 2));
  // The stored order can be read before the page has reported sending its write.
  const sent = await eventually(async () => {
    const since = await writes.answeredSince(fromRefused);
    assert.ok(since.length > 0, "the page has not reported the drop's write yet");
    return since;
  });
  assert.equal(sent.length, 1, `the refused drop wrote: ${JSON.stringify(sent)}`);
  const unmoved = (tasks) => tasks.filter((task) => task.id !== ids.S1);
  assert.deepEqual(unmoved((await ws.apiState()).tasks), unmoved(before), "the refused drop changed a task");
  await settledIds(subtaskList, [ids.S2, ids.S1]);

  // Onto the Home entry: a root task at the top of Home; its own subtask follows.
  await drag(page, await pointIn(handle(page, ids.S1)), await pointIn(sectionEntry(page, home.sectionId)), {
    during: async () => {
      const feedback = await dropFeedback(page);
      assert.deepEqual([feedback.sections, feedback.valid, feedback.badge], [[home.sectionId], true, true]);
    },
  });
  const moved = await settledTask(ws, ids.S1, (task) => assert.equal(task.sectionId, home.sectionId));
  assert.equal(moved.parentTaskId, null);
  assert.equal(moved.order, -1);
  const child = await taskOf(ws, ids.S1a);
  assert.equal(child.sectionId, home.sectionId);
  assert.equal(child.parentTaskId, ids.S1);
  await settledIds(subtaskList, [ids.S2]);

  await selectSection(page, home.sectionId);
  await settledIds(rootList(page), [ids.S1, home.ids.H]);
  await settledIds(card(page, ids.S1).locator("> .subtasks > .subtask-list"), [ids.S1a]);
});
