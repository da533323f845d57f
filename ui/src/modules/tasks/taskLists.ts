// How the tasks view arranges the store's tasks: the manual order of a drop
// list, the board's status buckets, the tree of cards and subtasks and the
// open counters of the sidebar. Pure functions over the mirror's items.
import type { Task } from "../../bridge";
import { effectiveStatus, isOpenStatus, taskStatuses, type TaskStatus } from "./taskStatus";

export function isRootTask(task: Task): boolean {
  return !task.parentTaskId;
}

/** `order` ascending (missing counts as 0), then `updatedAt` text ascending. */
export function compareByOrder(a: Task, b: Task): number {
  const aOrder = a.order ?? 0;
  const bOrder = b.order ?? 0;
  if (aOrder !== bOrder) return aOrder < bOrder ? -1 : 1;
  if (a.updatedAt === b.updatedAt) return 0;
  return a.updatedAt < b.updatedAt ? -1 : 1;
}

/** The root tasks of `tasks` in list order; done tasks stay where their order puts them. */
export function rootTasksInOrder(tasks: readonly Task[]): Task[] {
  return tasks.filter(isRootTask).sort(compareByOrder);
}

export type StatusBuckets = Readonly<Record<TaskStatus, readonly Task[]>>;

/**
 * One bucket per status: the root tasks of `tasks` by effective status, each
 * bucket by `order` (missing counts as 0), ties kept in the incoming order.
 */
export function groupTasksByStatus(tasks: readonly Task[]): StatusBuckets {
  return bucketByStatus(tasks.filter(isRootTask));
}

/** As `groupTasksByStatus`, for cards already chosen as the top level (`TaskTree.roots`). */
export function bucketByStatus(tasks: readonly Task[]): StatusBuckets {
  const buckets = Object.fromEntries(taskStatuses.map((status) => [status, [] as Task[]])) as Record<TaskStatus, Task[]>;
  for (const task of tasks) buckets[effectiveStatus(task)].push(task);
  // Array.prototype.sort is stable, which keeps the incoming order for ties.
  for (const status of taskStatuses) buckets[status].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  return buckets;
}

const noTasks: readonly Task[] = Object.freeze([]);

export type ChildrenIndex = ReadonlyMap<string, readonly Task[]>;

/** True when both lists hold the very same items in the same order. */
export function sameItems(a: readonly Task[], b: readonly Task[]): boolean {
  return a.length === b.length && a.every((task, index) => task === b[index]);
}

/** `next`, or `previous` when it holds the same items: keeps a list's identity across updates. */
export function keepIfSame(previous: readonly Task[] | undefined, next: readonly Task[]): readonly Task[] {
  return previous !== undefined && sameItems(previous, next) ? previous : next;
}

/** Levels of subtasks shown nested below a top-level card; deeper ones are listed flat at the last level. */
export const nestedLevels = 8;

export interface TaskTree {
  /** The top-level cards: root tasks by order, then the first task of each loop of parent links, by order. */
  readonly roots: readonly Task[];
  /** The cards shown below each card, in display order. */
  readonly children: ChildrenIndex;
}

const emptyTree: TaskTree = Object.freeze({ roots: noTasks, children: new Map() });

/**
 * How the cards of `tasks` nest: root tasks at the top, each task's subtasks
 * below it by `order` then `updatedAt`. Parent links come from other devices
 * too, so they may loop or run very deep; every task is shown at most once,
 * no walk recurses, and
 * - a loop of parent links (a task its own ancestor) is shown at the top,
 *   entered at its first task by order, so that none of them drops out of view;
 * - subtasks more than `nestedLevels` levels down are listed flat, depth
 *   first, under their ancestor at the last nested level;
 * - a task whose parent is not among `tasks` (deleted, or in another section)
 *   is not shown, nor is anything below it.
 * Lists whose items are the very ones of `previous` are reused, so a card
 * re-renders only when its own subtasks changed. Cost: linear in `tasks`.
 */
export function arrangeTaskTree(tasks: readonly Task[], previous: TaskTree = emptyTree): TaskTree {
  const byId = new Map<string, Task>();
  const direct = new Map<string, Task[]>();
  for (const task of tasks) {
    byId.set(task.id, task);
    if (!task.parentTaskId) continue;
    const list = direct.get(task.parentTaskId);
    if (list) list.push(task);
    else direct.set(task.parentTaskId, [task]);
  }
  for (const list of direct.values()) list.sort(compareByOrder);

  const shown = new Set<string>();
  const children = new Map<string, readonly Task[]>();
  // The subtasks of `id` not shown yet; from now on they are.
  const take = (id: string): Task[] => {
    const out: Task[] = [];
    for (const task of direct.get(id) ?? noTasks) {
      if (shown.has(task.id)) continue;
      shown.add(task.id);
      out.push(task);
    }
    return out;
  };
  const setChildren = (id: string, list: Task[]) => {
    if (list.length > 0) children.set(id, keepIfSame(previous.children.get(id), list));
  };
  // Places everything below `top` (already shown), level by level.
  const layOut = (top: Task) => {
    let level: Task[] = [top];
    for (let depth = 1; depth < nestedLevels && level.length > 0; depth += 1) {
      const next: Task[] = [];
      for (const task of level) {
        const below = take(task.id);
        setChildren(task.id, below);
        for (const child of below) next.push(child);
      }
      level = next;
    }
    for (const task of level) {
      const flat: Task[] = [];
      const pending = take(task.id).reverse();
      for (let current = pending.pop(); current !== undefined; current = pending.pop()) {
        flat.push(current);
        const below = take(current.id);
        // A loop, not push(...below): a spread of a very long list overflows the stack.
        for (let i = below.length - 1; i >= 0; i -= 1) pending.push(below[i] as Task);
      }
      setChildren(task.id, flat);
    }
  };

  const parentOf = (task: Task) => (task.parentTaskId ? byId.get(task.parentTaskId) : undefined);
  const roots = rootTasksInOrder(tasks);
  for (const root of roots) shown.add(root.id);
  for (const root of roots) layOut(root);

  // What is left hangs below a missing parent or below a loop. Walk up from
  // each; a walk that comes round to itself has found a loop.
  const loops: Task[] = [];
  const walked = new Set<string>();
  for (const start of tasks.filter((task) => !shown.has(task.id)).sort(compareByOrder)) {
    const path = new Set<string>();
    let at: Task | undefined = start;
    while (at !== undefined && !shown.has(at.id) && !walked.has(at.id) && !path.has(at.id)) {
      path.add(at.id);
      at = parentOf(at);
    }
    if (at !== undefined && path.has(at.id)) {
      // `at` is on the loop: enter it at its first task by order.
      let entry: Task = at;
      for (let member = parentOf(at); member !== undefined && member !== at; member = parentOf(member)) {
        if (compareByOrder(member, entry) < 0) entry = member;
      }
      shown.add(entry.id);
      loops.push(entry);
      layOut(entry);
    }
    for (const id of path) walked.add(id);
  }
  loops.sort(compareByOrder);
  return { roots: keepIfSame(previous.roots, [...roots, ...loops]), children };
}

export function childrenOf(index: ChildrenIndex, taskId: string): readonly Task[] {
  return index.get(taskId) ?? noTasks;
}

export interface OpenCounts {
  /** Live open tasks of every section, subtasks included. */
  readonly all: number;
  readonly bySection: ReadonlyMap<string, number>;
}

/** Counts the live tasks whose effective status is open, per section and in all. */
export function countOpenTasks(tasks: readonly Task[]): OpenCounts {
  const bySection = new Map<string, number>();
  let all = 0;
  for (const task of tasks) {
    if (task.deleted || !isOpenStatus(effectiveStatus(task))) continue;
    all += 1;
    if (task.sectionId !== null) bySection.set(task.sectionId, (bySection.get(task.sectionId) ?? 0) + 1);
  }
  return { all, bySection };
}
