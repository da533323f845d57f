// Month and day names in the interface language, as the date pickers show them.
import type { Locale } from "../../../shell/i18n/catalogue";
import { addDays, type CalendarDate, type CalendarMonth } from "./calendarDate";

/** Noon keeps the formatted day away from any midnight time-zone edge. */
function noonOf(date: CalendarDate): Date {
  const instant = new Date(0);
  instant.setFullYear(date.year, date.month, date.day);
  instant.setHours(12, 0, 0, 0);
  return instant;
}

/** The first letter in capitals ("март" gives "Март"). */
export function capitalised(text: string, locale: Locale): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const head = String.fromCodePoint(first);
  return head.toLocaleUpperCase(locale) + text.slice(head.length);
}

/**
 * "March 2025", "Март 2025": the month's full name as it stands alone and the
 * year, without the year suffix some languages add ("г.").
 */
export function monthTitle(month: CalendarMonth, locale: Locale): string {
  const name = new Intl.DateTimeFormat(locale, { month: "long" }).format(noonOf({ ...month, day: 1 }));
  return capitalised(`${name} ${month.year}`, locale);
}

/** Short weekday names from Monday to Sunday, each with its first full stop removed. */
export function weekdayNames(locale: Locale): string[] {
  const format = new Intl.DateTimeFormat(locale, { weekday: "short" });
  // 2024-01-01 was a Monday.
  const monday: CalendarDate = { year: 2024, month: 0, day: 1 };
  return Array.from({ length: 7 }, (_, index) => format.format(noonOf(addDays(monday, index))).replace(".", ""));
}

/** "Wednesday, March 5", "Среда, 5 марта": full weekday, day number and full month name. */
export function longDate(date: CalendarDate, locale: Locale): string {
  const text = new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long" }).format(noonOf(date));
  return capitalised(text, locale);
}

/** The full date a screen reader announces for a day of the grid. */
export function dayLabel(date: CalendarDate, locale: Locale): string {
  return new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(
    noonOf(date),
  );
}
