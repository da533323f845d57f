// A note's date in the list: the day of its last change in the local time
// zone, in the interface language's short numeric form ("12/16/2026",
// "16.12.2026"). One formatter per language, made on first use, so a list of
// thousands of notes does not build thousands of formatters.
import type { Locale } from "../../shell/i18n/catalogue";

const formats = new Map<Locale, Intl.DateTimeFormat>();

function formatOf(locale: Locale): Intl.DateTimeFormat {
  let format = formats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { year: "numeric", month: "numeric", day: "numeric" });
    formats.set(locale, format);
  }
  return format;
}

/** Empty for a time that does not read as a date, rather than "Invalid Date". */
export function noteDate(updatedAt: string, locale: Locale): string {
  const instant = new Date(updatedAt);
  if (Number.isNaN(instant.getTime())) return "";
  return formatOf(locale).format(instant);
}
