// How the tasks view arranges the store's tasks: the manual order of a drop
// list, the board's status buckets, the subtasks under each card and the open
// counters of the sidebar. Pure functions over the mirror's items.
import type { Task } from "../bridge";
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
  const buckets = Object.fromEntries(taskStatuses.map((status) => [status, [] as Task[]])) as Record<TaskStatus, Task[]>;
  for (const task of tasks) {
    if (isRootTask(task)) buckets[effectiveStatus(task)].push(task);
  }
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

/**
 * The direct subtasks of every task among `tasks`, each list by `order` then
 * `updatedAt`. A list whose items are the very ones of `previous` is reused,
 * so a card re-renders only when its own subtasks changed.
 */
export function indexChildren(tasks: readonly Task[], previous: ChildrenIndex = new Map()): ChildrenIndex {
  const index = new Map<string, Task[]>();
  for (const task of tasks) {
    if (!task.parentTaskId) continue;
    const list = index.get(task.parentTaskId);
    if (list) list.push(task);
    else index.set(task.parentTaskId, [task]);
  }
  const result = new Map<string, readonly Task[]>();
  for (const [parentId, list] of index) {
    list.sort(compareByOrder);
    result.set(parentId, keepIfSame(previous.get(parentId), list));
  }
  return result;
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
