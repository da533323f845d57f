// What the toolbar and the grids print about dates, in the interface
// language, from the platform's locale data: the period heading, the week
// number, weekday labels and the drag ghost's time line.
import type { Locale } from "../../shell/i18n/catalogue";
import { addDays, type CalendarDate } from "../tasks/schedule/calendarDate";
import { timeTextOf } from "../tasks/schedule/localTime";
import { atTime, daysShown, isoWeekNumber, type CalendarView } from "./calendarGrid";

/** Noon keeps the formatted day away from any midnight time-zone edge. */
const noonOf = (date: CalendarDate) => atTime(date, 12, 0);

/**
 * The date formatted from the parts asked for, without the words some
 * languages add to a year ("2025 г."): literal parts with letters are left out.
 */
function formatDate(date: CalendarDate, locale: Locale, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(locale, options)
    .formatToParts(noonOf(date))
    .filter((part) => part.type !== "literal" || !/\p{L}/u.test(part.value))
    .map((part) => part.value)
    .join("")
    .trim();
}

/** Every word with a capital first letter. */
export function capitaliseWords(text: string, locale: Locale): string {
  return text.replace(/(^|\s)(\p{L})/gu, (_, space: string, letter: string) => space + letter.toLocaleUpperCase(locale));
}

/**
 * Day: "5 March 2025"; week: "March 2025", or "Feb — Mar 2025" across two
 * months; month: "March 2025". Each word capitalised.
 */
export function periodHeading(view: CalendarView, anchor: CalendarDate, locale: Locale): string {
  let text: string;
  if (view === "day") {
    text = formatDate(anchor, locale, { day: "numeric", month: "long", year: "numeric" });
  } else if (view === "month") {
    text = formatDate(anchor, locale, { month: "long", year: "numeric" });
  } else {
    const days = daysShown("week", anchor);
    const first = days[0]!;
    const last = days[6]!;
    text =
      first.month === last.month && first.year === last.year
        ? formatDate(first, locale, { month: "long", year: "numeric" })
        : `${formatDate(first, locale, { month: "short" })} — ${formatDate(last, locale, { month: "short", year: "numeric" })}`;
  }
  return capitaliseWords(text, locale);
}

/** The ISO week number beside the heading; none in month view. */
export function headingWeekNumber(view: CalendarView, anchor: CalendarDate): number | null {
  return view === "month" ? null : isoWeekNumber(daysShown(view, anchor)[0]!);
}

/** "WED", "СР": the short weekday name without its first full stop, in capitals. */
export function weekdayLabel(date: CalendarDate, locale: Locale): string {
  return new Intl.DateTimeFormat(locale, { weekday: "short" }).format(noonOf(date)).replace(".", "").toLocaleUpperCase(locale);
}

/** The seven labels of a week from Monday. */
export function weekLabels(monday: CalendarDate, locale: Locale): string[] {
  return Array.from({ length: 7 }, (_, index) => weekdayLabel(addDays(monday, index), locale));
}

/** "Wed, Mar 5 · 10:00–10:30": what the drag ghost says of where the item would land. */
export function ghostTimeLine(start: Date, end: Date, locale: Locale): string {
  const day = new Intl.DateTimeFormat(locale, { weekday: "short", day: "numeric", month: "short" }).format(start);
  return `${day} · ${timeTextOf(start)}–${timeTextOf(end)}`;
}
