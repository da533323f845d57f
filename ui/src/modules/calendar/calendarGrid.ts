// The calendar's periods and grid geometry: which days a view shows, where the
// anchor moves, the ISO week number, and the constants of the time and month
// grids. Dates are local calendar dates; a day's times are formed from its
// date and a wall-clock time, never by adding 24-hour steps, so a day with a
// daylight-saving switch keeps its 23 or 25 hours and every item its clock time.
import {
  addDays,
  dateKey,
  localDateOf,
  mondayIndex,
  monthGrid,
  monthOf,
  type CalendarDate,
} from "../tasks/schedule/calendarDate";

export type CalendarView = "day" | "week" | "month";
export const calendarViews: readonly CalendarView[] = ["day", "week", "month"];

export const firstHour = 7;
/** Exclusive: the rows are the hours 7 to 22. */
export const endHour = 23;
export const hourHeight = 64;
export const dayHeaderHeight = 62;
export const hourRows = endHour - firstHour;
/** 62 + 16 × 64 = 1086. */
export const gridHeight = dayHeaderHeight + hourRows * hourHeight;
export const timeAxisWidth = 54;
export const minColumnWidth = 72;
export const minGridWidth = 610;
export const snapMinutes = 15;
/** A task created by a click, or one without both schedule ends, lasts this long. */
export const defaultMinutes = 30;
export const minimumMinutes = 15;
export const itemInset = 4;
export const itemGap = 3;
export const itemHeightReduction = 3;
export const minItemHeight = 18;
export const baseZ = 4;
export const resizingZ = 20;
export const monthCellCount = 42;
export const monthItemsShown = 3;
export const monthDefaultHour = 9;

export const minuteMs = 60_000;
export const hourMs = 60 * minuteMs;

export { dateKey };

/** The local instant of `date` at the given wall-clock time. */
export function atTime(date: CalendarDate, hours = 0, minutes = 0): Date {
  const instant = new Date(0);
  // setFullYear, not the constructor, which reads years 0 to 99 as 1900 to 1999.
  instant.setFullYear(date.year, date.month, date.day);
  instant.setHours(hours, minutes, 0, 0);
  return instant;
}

export function startOfDay(date: CalendarDate): Date {
  return atTime(date, 0, 0);
}

/** Reads "2024-03-09" as that local date; null for anything else. */
export function readDateKey(key: string): CalendarDate | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!match) return null;
  const date = { year: Number(match[1]), month: Number(match[2]) - 1, day: Number(match[3]) };
  return dateKey(addDays(date, 0)) === key ? date : null;
}

export function today(now: Date = new Date()): CalendarDate {
  return localDateOf(now);
}

export function weekStart(date: CalendarDate): CalendarDate {
  return addDays(date, -mondayIndex(date));
}

/** Day view: the anchor; week and month views: the seven days of the anchor's week. */
export function daysShown(view: CalendarView, anchor: CalendarDate): CalendarDate[] {
  if (view === "day") return [anchor];
  const monday = weekStart(anchor);
  return Array.from({ length: 7 }, (_, index) => addDays(monday, index));
}

/** Six weeks from the Monday on or before the first of the anchor's month. */
export function monthCells(anchor: CalendarDate): CalendarDate[] {
  return monthGrid(monthOf(anchor));
}

export interface InstantRange {
  readonly start: Date;
  /** Exclusive. */
  readonly end: Date;
}

/** From the start of the first shown day to the start of the day after the last. */
export function loadedRange(view: CalendarView, anchor: CalendarDate): InstantRange {
  const days = view === "month" ? monthCells(anchor) : daysShown(view, anchor);
  return { start: startOfDay(days[0]!), end: startOfDay(addDays(days[days.length - 1]!, 1)) };
}

/** Previous (-1) or next (+1): a day, a week, or the first of the neighbouring month. */
export function stepAnchor(view: CalendarView, anchor: CalendarDate, direction: -1 | 1): CalendarDate {
  if (view === "day") return addDays(anchor, direction);
  if (view === "week") return addDays(anchor, 7 * direction);
  const first = new Date(Date.UTC(anchor.year, anchor.month + direction, 1));
  return { year: first.getUTCFullYear(), month: first.getUTCMonth(), day: 1 };
}

/** ISO 8601: the week of the Thursday of the date's Monday-based week. */
export function isoWeekNumber(date: CalendarDate): number {
  const thursday = addDays(weekStart(date), 3);
  const dayOfYear = (Date.UTC(thursday.year, thursday.month, thursday.day) - Date.UTC(thursday.year, 0, 1)) / 86_400_000 + 1;
  return Math.ceil(dayOfYear / 7);
}
