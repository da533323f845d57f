// The event card's form: what it shows of an item, the schedule it composes
// back, and when an edited text is worth a write. An item is a workspace task
// or a Google event (title, description, location, `start`/`end`, timed unless
// `all_day`), both filled and composed by the same rules.
import type { Task } from "../../../bridge";
import { localDateOf, type CalendarDate } from "../../tasks/schedule/calendarDate";
import { localInstant, minuteMs, parseInstant, storedText, timeTextOf } from "../../tasks/schedule/localTime";
import type { SchedulePatch } from "../../tasks/schedule/scheduleDraft";

/** What the card shows of one item. */
export interface CardSource {
  readonly title: string;
  readonly description: string;
  readonly location: string;
  /** Stored times; anything that does not read as an instant counts as absent. */
  readonly start: unknown;
  readonly end: unknown;
  readonly withTime: boolean;
}

export interface CardForm {
  title: string;
  description: string;
  location: string;
  date: CalendarDate;
  withTime: boolean;
  /** Local "HH:MM". */
  startTime: string;
  endTime: string;
}

/** The length of an item with no readable end, and of the correction of an end not after its start. */
export const defaultDurationMs = 30 * minuteMs;

export function taskSource(task: Task): CardSource {
  return {
    title: task.title ?? "",
    description: task.description ?? "",
    location: "",
    start: task.scheduledStart,
    end: task.scheduledEnd,
    withTime: task.scheduledHasTime !== false,
  };
}

/**
 * The form for an item. Start = the item's start when readable, else `now`;
 * end = its end when readable, else start plus 30 minutes.
 */
export function fillForm(source: CardSource, now: Date): CardForm {
  const start = parseInstant(source.start) ?? now;
  const end = parseInstant(source.end) ?? new Date(start.getTime() + defaultDurationMs);
  return {
    title: source.title,
    description: source.description,
    location: source.location,
    date: localDateOf(start),
    withTime: source.withTime,
    startTime: timeTextOf(start),
    endTime: timeTextOf(end),
  };
}

export interface ComposedSchedule {
  readonly start: Date;
  /** Null for a date-only schedule. */
  readonly end: Date | null;
}

/**
 * With times: the date at both times, an end not after the start becoming the
 * start plus 30 minutes. Without: the date at local midnight and no end.
 */
export function composeCardSchedule(form: Pick<CardForm, "date" | "withTime" | "startTime" | "endTime">): ComposedSchedule {
  if (!form.withTime) return { start: localInstant(form.date, "00:00"), end: null };
  const start = localInstant(form.date, form.startTime);
  const end = localInstant(form.date, form.endTime);
  return { start, end: end.getTime() > start.getTime() ? end : new Date(start.getTime() + defaultDurationMs) };
}

export function taskSchedulePatch(form: Pick<CardForm, "date" | "withTime" | "startTime" | "endTime">): SchedulePatch {
  const { start, end } = composeCardSchedule(form);
  return {
    scheduledStart: storedText(start),
    scheduledEnd: end ? storedText(end) : null,
    scheduledHasTime: form.withTime,
  };
}

export interface TitleCommit {
  /** What the field shows afterwards. */
  readonly field: string;
  /** The title to write, or null when nothing is written. */
  readonly save: string | null;
}

/** A title left blank, or on a read-only item, springs back to the item's title. */
export function commitTitle(text: string, itemTitle: string, editable: boolean): TitleCommit {
  const trimmed = text.trim();
  if (!editable || trimmed === "") return { field: itemTitle, save: null };
  return { field: trimmed, save: trimmed === itemTitle ? null : trimmed };
}

/** The trimmed text when it differs from the item's (absent counts as empty); else null. */
export function changedText(text: string, itemText: string | null | undefined, editable: boolean): string | null {
  if (!editable) return null;
  const trimmed = text.trim();
  return trimmed === (itemText ?? "") ? null : trimmed;
}

/** What the card shows of a Google event: timed unless `all_day`. */
export function googleSource(event: {
  readonly title: string;
  readonly description: string;
  readonly location: string;
  readonly start: string;
  readonly end: string;
  readonly all_day: boolean;
}): CardSource {
  return {
    title: event.title ?? "",
    description: event.description ?? "",
    location: event.location ?? "",
    start: event.start,
    end: event.end,
    withTime: !event.all_day,
  };
}

/**
 * The times a Google event's card reports for its form: the composed schedule,
 * a date-only form taking 00:00 to 00:30 of its date.
 */
export function googleTimes(form: Pick<CardForm, "date" | "withTime" | "startTime" | "endTime">): { start: string; end: string } {
  const { start, end } = composeCardSchedule(form);
  return { start: storedText(start), end: storedText(end ?? new Date(start.getTime() + defaultDurationMs)) };
}

/** What the card reports of a Google event: any of its texts, or its start and end together. */
export interface GoogleChanges {
  title?: string;
  description?: string;
  location?: string;
  start?: string;
  end?: string;
}

/** The events of a Google event's card, which the card opener passes on as they are. */
export interface GoogleCardEmits {
  close: [];
  updateGoogle: [changes: GoogleChanges];
  deleteGoogle: [];
  recolorGoogle: [color: string];
}
