import { describe, expect, it } from "vitest";
import type { Task } from "../../bridge";
import {
  arrangeTaskTree,
  bucketByStatus,
  childrenOf,
  compareByOrder,
  countOpenTasks,
  groupTasksByStatus,
  nestedLevels,
  rootTasksInOrder,
  type TaskTree,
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
      task("n-zero", { status: "new", order: 0 }),
      task("n-missing", { status: "new" }), // counts as 0: after n-zero, ties as given
      task("n-neg", { status: "new", order: -1.5, parentTaskId: null }),
      task("n-empty-parent", { status: "new", order: 0, parentTaskId: "" }),
      task("legacy-new", { status: "whatever", completed: false, order: 4 }),
      task("d1", { status: "done", order: 1 }),
    ];
    const buckets = groupTasksByStatus(tasks);
    expect(Object.keys(buckets)).toEqual(["new", "in_progress", "done", "deferred", "cancelled"]);
    expect(ids(buckets.new)).toEqual(["n-neg", "n-zero", "n-missing", "n-empty-parent", "n-tie-a", "odd-status", "n2", "legacy-new"]);
    expect(ids(buckets.in_progress)).toEqual(["p"]);
    expect(ids(buckets.done)).toEqual(["legacy-done", "d1"]);
    expect(ids(buckets.deferred)).toEqual([]);
    expect(ids(buckets.cancelled)).toEqual(["c"]);
  });
});

describe("arrangeTaskTree", () => {
  it("lists the direct subtasks of each task by order", () => {
    const tasks = [task("r"), task("b", { parentTaskId: "r", order: 1 }), task("a", { parentTaskId: "r", order: 0 }), task("a1", { parentTaskId: "a" })];
    const tree = arrangeTaskTree(tasks);
    expect(ids(tree.roots)).toEqual(["r"]);
    expect(ids(childrenOf(tree.children, "r"))).toEqual(["a", "b"]);
    expect(ids(childrenOf(tree.children, "a"))).toEqual(["a1"]);
    expect(childrenOf(tree.children, "b")).toEqual([]);
  });

  it("reuses a list whose items did not change and replaces one that did", () => {
    const r = task("r");
    const q = task("q");
    const a = task("a", { parentTaskId: "r" });
    const b = task("b", { parentTaskId: "q" });
    const first = arrangeTaskTree([r, q, a, b]);
    const bMoved = { ...b, order: 4 };
    const second = arrangeTaskTree([r, q, a, bMoved], first);
    expect(childrenOf(second.children, "r")).toBe(childrenOf(first.children, "r"));
    expect(second.roots).toBe(first.roots);
    expect(childrenOf(second.children, "q")).not.toBe(childrenOf(first.children, "q"));
    expect(childrenOf(second.children, "q")).toEqual([bMoved]);
  });

  it("leaves out a task whose parent is not shown, and what hangs below it", () => {
    const tree = arrangeTaskTree([task("r"), task("orphan", { parentTaskId: "deleted-or-elsewhere" }), task("below", { parentTaskId: "orphan" })]);
    expect(ids(tree.roots)).toEqual(["r"]);
    expect([...tree.children.keys()]).toEqual([]);
  });

  // Every card the view would show, walked as the cards nest, with a guard in
  // case the tree itself were wrong: a card met twice fails the test.
  function cardsOf(tree: TaskTree): string[] {
    const out: string[] = [];
    const seen = new Set<string>();
    const pending = [...tree.roots].reverse();
    for (let card = pending.pop(); card !== undefined; card = pending.pop()) {
      if (seen.has(card.id)) throw new Error(`${card.id} is shown twice`);
      seen.add(card.id);
      out.push(card.id);
      const below = childrenOf(tree.children, card.id);
      for (let i = below.length - 1; i >= 0; i -= 1) pending.push(below[i] as Task);
    }
    return out;
  }

  it("shows each loop of parent links once, entered at its first task by order, after the root tasks", () => {
    const tasks = [
      task("root", { order: 5 }),
      task("a", { parentTaskId: "b", order: 2 }),
      task("b", { parentTaskId: "a", order: 1 }),
      task("below-a", { parentTaskId: "a" }),
      task("self", { parentTaskId: "self", order: 0 }),
      task("x", { parentTaskId: "z", order: 3 }),
      task("y", { parentTaskId: "x" }), // order 0, written before z
      task("z", { parentTaskId: "y" }),
    ];
    const tree = arrangeTaskTree(tasks);
    expect(ids(tree.roots)).toEqual(["root", "self", "y", "b"]);
    expect(ids(childrenOf(tree.children, "b"))).toEqual(["a"]);
    expect(ids(childrenOf(tree.children, "a"))).toEqual(["below-a"]);
    expect(childrenOf(tree.children, "self")).toEqual([]);
    expect(ids(childrenOf(tree.children, "y"))).toEqual(["z"]);
    expect(ids(childrenOf(tree.children, "z"))).toEqual(["x"]);
    expect(childrenOf(tree.children, "x")).toEqual([]);
    expect(cardsOf(tree).sort()).toEqual(ids(tasks).sort());
  });

  it("nests a very deep chain only so far and lists the rest flat, every task once", () => {
    const depth = 30_000;
    const chain = Array.from({ length: depth }, (_, i) => task(`t${i}`, i === 0 ? {} : { parentTaskId: `t${i - 1}` }));
    // A loop as deep: its first task points at its last.
    const loop = Array.from({ length: depth }, (_, i) => task(`l${i}`, { parentTaskId: `l${(i + depth - 1) % depth}` }));
    const tree = arrangeTaskTree([...loop, ...chain].reverse());
    expect(ids(tree.roots)).toEqual(["t0", "l0"]);
    for (const top of ["t", "l"]) {
      for (let level = 0; level < nestedLevels - 1; level += 1) {
        expect(ids(childrenOf(tree.children, `${top}${level}`))).toEqual([`${top}${level + 1}`]);
      }
      const flat = childrenOf(tree.children, `${top}${nestedLevels - 1}`);
      expect(flat).toHaveLength(depth - nestedLevels);
      expect(flat[0]?.id).toBe(`${top}${nestedLevels}`);
      expect(flat.at(-1)?.id).toBe(`${top}${depth - 1}`);
      expect(childrenOf(tree.children, `${top}${nestedLevels}`)).toEqual([]);
    }
    expect(cardsOf(tree)).toHaveLength(2 * depth);
  });

  it("keeps depth-first order in the flat level", () => {
    const fields = (parentTaskId: string, order = 0) => ({ parentTaskId, order });
    const tasks = [task("r0")];
    for (let i = 1; i < nestedLevels; i += 1) tasks.push(task(`r${i}`, fields(`r${i - 1}`)));
    const last = `r${nestedLevels - 1}`;
    tasks.push(task("p", fields(last, 0)), task("q", fields(last, 1)), task("p1", fields("p", 1)), task("p0", fields("p", 0)), task("p00", fields("p0")));
    expect(ids(childrenOf(arrangeTaskTree(tasks).children, last))).toEqual(["p", "p0", "p00", "p1", "q"]);
  });
});

describe("bucketByStatus", () => {
  it("buckets every given card, subtasks of a loop included", () => {
    const buckets = bucketByStatus([task("loop", { parentTaskId: "loop", status: "done" }), task("r", { status: "done", order: -1 })]);
    expect(ids(buckets.done)).toEqual(["r", "loop"]);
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
