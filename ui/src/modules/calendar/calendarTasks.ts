// Which tasks the calendar shows where: scheduled tasks filed under the local
// date of their start, with the times they are drawn with, and the tray's
// open unscheduled tasks. A stored start that does not read as a time puts a
// task on no day; an end that is missing, unreadable or before the start is
// taken as start + 30 minutes, so bad data never breaks the grid.
import { effectiveStatus, isOpenStatus, type Task } from "../../bridge";
import { dateKey, localDateOf } from "../tasks/schedule/calendarDate";
import { parseInstant } from "../tasks/schedule/localTime";
import { defaultMinutes, minimumMinutes, minuteMs } from "./calendarGrid";

export interface TimeSpan {
  readonly start: Date;
  readonly end: Date;
}

/** The times a scheduled task is drawn with; null when its start is not a time. */
export function taskSpan(task: Task): TimeSpan | null {
  const start = parseInstant(task.scheduledStart);
  if (!start) return null;
  const end = parseInstant(task.scheduledEnd);
  return { start, end: end && end.getTime() >= start.getTime() ? end : new Date(start.getTime() + defaultMinutes * minuteMs) };
}

/** The length a task keeps when it is moved or dropped: at least 15 minutes, 30 without both ends. */
export function taskDurationMs(task: Task): number {
  const start = parseInstant(task.scheduledStart);
  const end = parseInstant(task.scheduledEnd);
  if (!start || !end) return defaultMinutes * minuteMs;
  return Math.max(minimumMinutes * minuteMs, end.getTime() - start.getTime());
}

export interface DayTask {
  readonly task: Task;
  readonly span: TimeSpan;
}

/**
 * Live scheduled tasks by the date key of their start's local date, each day
 * ordered by the stored start text. One pass over the tasks.
 */
export function tasksByDay(tasks: readonly Task[]): Map<string, DayTask[]> {
  const days = new Map<string, DayTask[]>();
  for (const task of tasks) {
    if (task.deleted) continue;
    const span = taskSpan(task);
    if (!span) continue;
    const key = dateKey(localDateOf(span.start));
    let list = days.get(key);
    if (!list) days.set(key, (list = []));
    list.push({ task, span });
  }
  for (const list of days.values()) {
    list.sort((a, b) => {
      const x = a.task.scheduledStart!;
      const y = b.task.scheduledStart!;
      return x < y ? -1 : x > y ? 1 : 0;
    });
  }
  return days;
}

/**
 * The tray: live open tasks without a start, ordered by `order` then
 * `updatedAt` text; filtered by the trimmed, lower-cased search text.
 */
export function trayTasks(tasks: readonly Task[], search: string, locale: string): { all: number; shown: Task[] } {
  const unscheduled = tasks
    .filter((task) => !task.deleted && !task.scheduledStart && isOpenStatus(effectiveStatus(task)))
    .sort((a, b) => (a.order ?? 0) - (b.order ?? 0) || (a.updatedAt < b.updatedAt ? -1 : a.updatedAt > b.updatedAt ? 1 : 0));
  const needle = search.trim().toLocaleLowerCase(locale);
  const shown = needle === "" ? unscheduled : unscheduled.filter((task) => (task.title ?? "").toLocaleLowerCase(locale).includes(needle));
  return { all: unscheduled.length, shown };
}

/**
 * `next` with each day whose tasks are the same task objects, in the same
 * order, as in `previous` given back as `previous`'s list, so a write redraws
 * only the days it touched (the store keeps unchanged tasks as they were).
 */
export function keepUnchangedDays(previous: ReadonlyMap<string, DayTask[]>, next: Map<string, DayTask[]>): Map<string, DayTask[]> {
  for (const [key, list] of next) {
    const before = previous.get(key);
    if (before && before.length === list.length && before.every((entry, index) => entry.task === list[index]!.task)) {
      next.set(key, before);
    }
  }
  return next;
}
