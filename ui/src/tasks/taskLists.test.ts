import { describe, expect, it } from "vitest";
import type { Task } from "../bridge";
import {
  childrenOf,
  compareByOrder,
  countOpenTasks,
  groupTasksByStatus,
  indexChildren,
  rootTasksInOrder,
} from "./taskLists";

let clock = 0;
function task(id: string, fields: Partial<Task> = {}): Task {
  clock += 1;
  return { id, sectionId: "s1", deleted: false, updatedAt: `2025-01-01T00:00:${String(clock).padStart(2, "0")}.000Z`, ...fields };
}
const ids = (tasks: readonly Task[]) => tasks.map((t) => t.id);

describe("compareByOrder", () => {
  it.each<[string, Partial<Task>, Partial<Task>, number]>([
    ["lower order first", { order: 1 }, { order: 2 }, -1],
    ["fractions", { order: 1.0005 }, { order: 1 }, 1],
    ["missing order counts as 0", {}, { order: -1 }, 1],
    ["equal orders: older write first", { order: 0, updatedAt: "a" }, { order: 0, updatedAt: "b" }, -1],
    ["same order and time", { order: 0, updatedAt: "a" }, { order: 0, updatedAt: "a" }, 0],
  ])("%s", (_name, a, b, sign) => {
    expect(Math.sign(compareByOrder(task("a", a), task("b", b)))).toBe(sign);
  });
});

describe("rootTasksInOrder", () => {
  it("keeps root tasks only, by order, with done tasks where their order puts them", () => {
    const tasks = [
      task("done-first", { order: 0, status: "done" }),
      task("sub", { order: -5, parentTaskId: "x" }),
      task("late", { order: 2 }),
      task("top", { order: -1 }),
      task("legacy-root", { order: 1, parentTaskId: null }),
      task("empty-parent", { order: 1.5, parentTaskId: "" }),
    ];
    expect(ids(rootTasksInOrder(tasks))).toEqual(["top", "done-first", "legacy-root", "empty-parent", "late"]);
  });
});

describe("groupTasksByStatus", () => {
  it("buckets root tasks by effective status in status order, each by order, ties as given", () => {
    const tasks = [
      task("n2", { status: "new", order: 2 }),
      task("legacy-done", { completed: true, order: 0 }),
      task("n-tie-a", { status: "new", order: 1 }),
      task("odd-status", { status: "waiting", completed: false, order: 1 }),
      task("sub", { status: "new", parentTaskId: "n2" }),
      task("p", { status: "in_progress" }),
      task("c", { status: "cancelled", order: -3 }),
    ];
    const buckets = groupTasksByStatus(tasks);
    expect(Object.keys(buckets)).toEqual(["new", "in_progress", "done", "deferred", "cancelled"]);
    expect(ids(buckets.new)).toEqual(["n-tie-a", "odd-status", "n2"]);
    expect(ids(buckets.in_progress)).toEqual(["p"]);
    expect(ids(buckets.done)).toEqual(["legacy-done"]);
    expect(ids(buckets.deferred)).toEqual([]);
    expect(ids(buckets.cancelled)).toEqual(["c"]);
  });
});

describe("indexChildren", () => {
  it("lists the direct subtasks of each task by order", () => {
    const tasks = [task("r"), task("b", { parentTaskId: "r", order: 1 }), task("a", { parentTaskId: "r", order: 0 }), task("a1", { parentTaskId: "a" })];
    const index = indexChildren(tasks);
    expect(ids(childrenOf(index, "r"))).toEqual(["a", "b"]);
    expect(ids(childrenOf(index, "a"))).toEqual(["a1"]);
    expect(childrenOf(index, "b")).toEqual([]);
  });

  it("reuses a list whose items did not change and replaces one that did", () => {
    const a = task("a", { parentTaskId: "r" });
    const b = task("b", { parentTaskId: "q" });
    const first = indexChildren([task("r"), task("q"), a, b]);
    const bMoved = { ...b, order: 4 };
    const second = indexChildren([a, bMoved], first);
    expect(childrenOf(second, "r")).toBe(childrenOf(first, "r"));
    expect(childrenOf(second, "q")).not.toBe(childrenOf(first, "q"));
    expect(childrenOf(second, "q")).toEqual([bMoved]);
  });
});

describe("countOpenTasks", () => {
  it("counts live open tasks, subtasks included, per section and in all", () => {
    const tasks = [
      task("new", { sectionId: "s1", status: "new" }),
      task("sub", { sectionId: "s1", status: "in_progress", parentTaskId: "new" }),
      task("deferred", { sectionId: "s2", status: "deferred" }),
      task("done", { sectionId: "s1", status: "done" }),
      task("cancelled", { sectionId: "s2", status: "cancelled" }),
      task("legacy-done", { sectionId: "s2", completed: true }),
      task("deleted", { sectionId: "s2", status: "new", deleted: true }),
    ];
    const counts = countOpenTasks(tasks);
    expect(counts.all).toBe(3);
    expect(Object.fromEntries(counts.bySection)).toEqual({ s1: 2, s2: 1 });
  });
});
