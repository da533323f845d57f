// Between stored times and what the pickers edit. Stored times are UTC instants
// as ISO 8601 text with milliseconds and "Z"; the pickers edit a local calendar
// date and local "HH:MM" times. Every conversion runs in the device's time zone.
import type { CalendarDate } from "./calendarDate";

export const minuteMs = 60_000;
export const hourMs = 60 * minuteMs;

/** The step of every time field: 5 minutes. */
export const timeStepSeconds = 300;

/** A stored time as an instant; null when it is missing or does not read as a time. */
export function parseInstant(text: unknown): Date | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const time = Date.parse(text);
  return Number.isNaN(time) ? null : new Date(time);
}

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** "09:05": the instant's local hours and minutes on the 24-hour clock. */
export function timeTextOf(instant: Date): string {
  return `${twoDigits(instant.getHours())}:${twoDigits(instant.getMinutes())}`;
}

export interface TimeOfDay {
  readonly hours: number;
  readonly minutes: number;
}

/** Splits "HH:MM" at the colon; a missing or unreadable part counts as 0, so "" is 00:00. */
export function parseTimeText(text: string): TimeOfDay {
  const [hours, minutes] = text.split(":").map((part) => Number.parseInt(part, 10));
  return { hours: Number.isFinite(hours) ? hours! : 0, minutes: Number.isFinite(minutes) ? minutes! : 0 };
}

/** The local instant of `date` at `time`, with 0 seconds and 0 milliseconds. */
export function localInstant(date: CalendarDate, time: string): Date {
  const { hours, minutes } = parseTimeText(time);
  const instant = new Date(0);
  // setFullYear, not the constructor, which reads years 0 to 99 as 1900 to 1999.
  instant.setFullYear(date.year, date.month, date.day);
  instant.setHours(hours, minutes, 0, 0);
  return instant;
}

/** The stored form of a time: UTC ISO text with milliseconds and "Z". */
export function storedText(instant: Date): string {
  return instant.toISOString();
}
