import { describe, expect, it } from "vitest";
import {
  activeNotes,
  activeTasks,
  isAllTasksView,
  normalizeTaskStatus,
  selectedNote,
  selectedTaskSection,
  trashNotes,
} from "./derived";
import type { Note, Task, TaskSection } from "./storeTypes";

const note = (id: string, folderId: string | null, deleted = false): Note => ({
  id, folderId, deleted, updatedAt: "2026-01-01T00:00:00.000Z", title: id, document: null,
});

const task = (id: string, fields: Partial<Task> = {}): Task => ({
  id, sectionId: "s1", deleted: false, updatedAt: "2026-01-01T00:00:00.000Z", status: "new", order: 0, ...fields,
});

/** The task with a payload field left out, as on records written before the field existed. */
function without(t: Task, field: keyof Task): Task {
  const copy: Record<string, unknown> = { ...t };
  delete copy[field];
  return copy as unknown as Task;
}

const section = (id: string, deleted = false): TaskSection => ({ id, deleted, updatedAt: "", name: id, order: 0 });

describe("normalizeTaskStatus", () => {
  it.each([
    ["in_progress", false, "in_progress"],
    ["cancelled", true, "cancelled"],
    ["done", false, "done"],
    [undefined, true, "done"],
    [null, false, "new"],
    ["finished", true, "done"],
    ["finished", undefined, "new"],
  ])("status %j, completed %j: %s", (status, completed, expected) => {
    expect(normalizeTaskStatus(status, completed)).toBe(expected);
  });
});

describe("notes", () => {
  const notes = [note("n1", "f1"), note("n2", "f2", true), note("n3", "f2"), note("n4", null)];

  it("selectedNote finds trashed notes too, else null", () => {
    expect(selectedNote(notes, "n2")?.id).toBe("n2");
    expect(selectedNote(notes, "missing")).toBeNull();
    expect(selectedNote(notes, null)).toBeNull();
  });

  it("activeNotes keeps live notes of the selected folder, or of all folders, in list order", () => {
    expect(activeNotes(notes, null).map((n) => n.id)).toEqual(["n1", "n3", "n4"]);
    expect(activeNotes(notes, "f2").map((n) => n.id)).toEqual(["n3"]);
  });

  it("trashNotes keeps deleted notes of every folder", () => {
    expect(trashNotes(notes).map((n) => n.id)).toEqual(["n2"]);
  });
});

describe("sections", () => {
  const sections = [section("s1"), section("s2", true)];

  it("selectedTaskSection is the live section with that id", () => {
    expect(selectedTaskSection(sections, "s1")?.id).toBe("s1");
    expect(selectedTaskSection(sections, "s2")).toBeNull();
    expect(selectedTaskSection(sections, "all")).toBeNull();
  });

  it("isAllTasksView", () => {
    expect(isAllTasksView("all")).toBe(true);
    expect(isAllTasksView("s1")).toBe(false);
  });
});

describe("activeTasks", () => {
  it("orders not-done before done, then by order, then by updatedAt text", () => {
    const tasks = [
      task("done-first", { status: "done", order: -5 }),
      task("b", { order: 2 }),
      task("a-later", { order: 1, updatedAt: "2026-01-02T00:00:00.000Z" }),
      task("a-earlier", { order: 1, updatedAt: "2026-01-01T09:00:00.000Z" }),
      task("cancelled", { status: "cancelled", order: 3 }),
      without(task("legacy-done", { completed: true, order: -9 }), "status"),
      without(task("no-order"), "order"),
      task("fraction", { order: -0.5 }),
    ];
    expect(activeTasks(tasks, "all").map((t) => t.id)).toEqual([
      "fraction", "no-order", "a-earlier", "a-later", "b", "cancelled", "legacy-done", "done-first",
    ]);
  });

  it("keeps live tasks of the selected section, subtasks included", () => {
    const tasks = [
      task("t1"),
      task("t2", { sectionId: "s2" }),
      task("t3", { deleted: true }),
      task("t4", { parentTaskId: "t1", order: 1 }),
    ];
    expect(activeTasks(tasks, "s1").map((t) => t.id)).toEqual(["t1", "t4"]);
    expect(activeTasks(tasks, "all").map((t) => t.id)).toEqual(["t1", "t2", "t4"]);
    expect(activeTasks(tasks, "none")).toEqual([]);
  });

  it("does not reorder the store's list", () => {
    const tasks = [task("b", { order: 2 }), task("a", { order: 1 })];
    activeTasks(tasks, "all");
    expect(tasks.map((t) => t.id)).toEqual(["b", "a"]);
  });
});
