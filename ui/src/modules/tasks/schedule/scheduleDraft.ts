// The scheduling dialog's form and its two writes. The form is taken from the
// task once, when the dialog opens; saving composes the three schedule fields
// from it, clearing sets all three to null.
import type { Task } from "../../../bridge";
import { localDateOf, type CalendarDate } from "./calendarDate";
import { hourMs, localInstant, parseInstant, storedText, timeTextOf } from "./localTime";

export interface ScheduleDraft {
  date: CalendarDate;
  includeTime: boolean;
  /** Local "HH:MM". */
  startTime: string;
  endTime: string;
}

/** The schedule fields of a task patch; each is written, null included. */
export interface SchedulePatch {
  readonly scheduledStart: string | null;
  readonly scheduledEnd: string | null;
  readonly scheduledHasTime: boolean | null;
}

export type ScheduleFields = Pick<Task, "scheduledStart" | "scheduledEnd" | "scheduledHasTime">;

export const defaultStartTime = "09:00";
export const defaultEndTime = "10:00";

/** A task "has a schedule" when it carries a start, readable or not. */
export function hasScheduledStart(task: ScheduleFields): boolean {
  return typeof task.scheduledStart === "string" && task.scheduledStart !== "";
}

export function initialDraft(task: ScheduleFields, now: Date): ScheduleDraft {
  const start = parseInstant(task.scheduledStart);
  const end = parseInstant(task.scheduledEnd);
  const fallbackEnd = start ? timeTextOf(new Date(start.getTime() + hourMs)) : defaultEndTime;
  return {
    date: localDateOf(start ?? now),
    includeTime: hasScheduledStart(task) ? task.scheduledHasTime !== false : true,
    startTime: start ? timeTextOf(start) : defaultStartTime,
    endTime: end ? timeTextOf(end) : fallbackEnd,
  };
}

/**
 * The schedule to store. With times, an end that is not after the start
 * becomes the start plus one hour, which may fall on the next day. A date-only
 * schedule starts at local midnight and has no end.
 */
export function composeSchedule(draft: ScheduleDraft): SchedulePatch {
  const start = localInstant(draft.date, draft.includeTime ? draft.startTime : "00:00");
  if (!draft.includeTime) {
    return { scheduledStart: storedText(start), scheduledEnd: null, scheduledHasTime: false };
  }
  let end = localInstant(draft.date, draft.endTime);
  if (end.getTime() <= start.getTime()) end = new Date(start.getTime() + hourMs);
  return { scheduledStart: storedText(start), scheduledEnd: storedText(end), scheduledHasTime: true };
}

export const clearedSchedule: SchedulePatch = { scheduledStart: null, scheduledEnd: null, scheduledHasTime: null };
