// Calendar dates without a time or a time zone, and the arithmetic the date
// pickers need: month steps, the six-week month grid, keyboard moves. All of it
// is done on UTC fields so that no local offset or daylight-saving jump can
// shift a day.

/** A date on the calendar; `month` counts from 0 (January) like `Date`. */
export interface CalendarDate {
  readonly year: number;
  readonly month: number;
  readonly day: number;
}

export interface CalendarMonth {
  readonly year: number;
  readonly month: number;
}

const dayMs = 86_400_000;

function fromUtc(time: number): CalendarDate {
  const d = new Date(time);
  return { year: d.getUTCFullYear(), month: d.getUTCMonth(), day: d.getUTCDate() };
}

function utcTime(date: CalendarDate): number {
  return Date.UTC(date.year, date.month, date.day);
}

/** The local calendar date of an instant. */
export function localDateOf(instant: Date): CalendarDate {
  return { year: instant.getFullYear(), month: instant.getMonth(), day: instant.getDate() };
}

export function sameDate(a: CalendarDate, b: CalendarDate): boolean {
  return a.year === b.year && a.month === b.month && a.day === b.day;
}

export function monthOf(date: CalendarDate): CalendarMonth {
  return { year: date.year, month: date.month };
}

export function inMonth(date: CalendarDate, month: CalendarMonth): boolean {
  return date.year === month.year && date.month === month.month;
}

export function shiftMonth(month: CalendarMonth, by: number): CalendarMonth {
  const first = fromUtc(Date.UTC(month.year, month.month + by, 1));
  return { year: first.year, month: first.month };
}

export function addDays(date: CalendarDate, days: number): CalendarDate {
  return fromUtc(utcTime(date) + days * dayMs);
}

/** The same day of another month, or that month's last day when it is shorter. */
export function addMonths(date: CalendarDate, months: number): CalendarDate {
  const target = shiftMonth(date, months);
  const lastDay = new Date(Date.UTC(target.year, target.month + 1, 0)).getUTCDate();
  return { ...target, day: Math.min(date.day, lastDay) };
}

/** Monday is 0, Sunday 6. */
export function mondayIndex(date: CalendarDate): number {
  return (new Date(utcTime(date)).getUTCDay() + 6) % 7;
}

export const gridDays = 42;

/** Six weeks of days from the Monday on or before the first of the month. */
export function monthGrid(month: CalendarMonth): CalendarDate[] {
  const first: CalendarDate = { ...month, day: 1 };
  const start = addDays(first, -mondayIndex(first));
  return Array.from({ length: gridDays }, (_, index) => addDays(start, index));
}

/** "2025-03-05": a stable key for lists and data attributes. */
export function dateKey(date: CalendarDate): string {
  const pad = (value: number, width: number) => String(value).padStart(width, "0");
  return `${pad(date.year, 4)}-${pad(date.month + 1, 2)}-${pad(date.day, 2)}`;
}

/**
 * Where a key moves the focus in a date grid: arrows by a day or a week, Home
 * and End to the ends of the week, Page Up and Page Down by a month (with Shift,
 * by a year). Null for any other key.
 */
export function dateAfterKey(date: CalendarDate, key: string, shiftKey = false): CalendarDate | null {
  switch (key) {
    case "ArrowLeft":
      return addDays(date, -1);
    case "ArrowRight":
      return addDays(date, 1);
    case "ArrowUp":
      return addDays(date, -7);
    case "ArrowDown":
      return addDays(date, 7);
    case "Home":
      return addDays(date, -mondayIndex(date));
    case "End":
      return addDays(date, 6 - mondayIndex(date));
    case "PageUp":
      return addMonths(date, shiftKey ? -12 : -1);
    case "PageDown":
      return addMonths(date, shiftKey ? 12 : 1);
    default:
      return null;
  }
}
