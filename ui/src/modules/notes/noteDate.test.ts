// Runs in Europe/Berlin (vite.config.ts): a date near midnight UTC shows the local day.
import { describe, expect, it } from "vitest";
import type { Locale } from "../../shell/i18n/catalogue";
import { noteDate } from "./noteDate";

describe("noteDate", () => {
  const cases: Array<[string, Locale, string]> = [
    ["2026-12-16T10:00:00.000Z", "en", "12/16/2026"],
    ["2026-12-16T10:00:00.000Z", "ru", "16.12.2026"],
    // 23:30 UTC is half past midnight of the next day in Berlin (winter, UTC+1).
    ["2026-12-31T23:30:00.000Z", "en", "1/1/2027"],
    ["2026-12-31T23:30:00.000Z", "ru", "01.01.2027"],
    // Summer time (UTC+2): 22:30 UTC is already the next day.
    ["2026-07-04T22:30:00.000Z", "ru", "05.07.2026"],
    ["2026-07-04T21:30:00.000Z", "en", "7/4/2026"],
    ["not a time", "en", ""],
    ["", "ru", ""],
  ];

  it.each(cases)("%s in %s reads %j", (updatedAt, locale, text) => {
    expect(noteDate(updatedAt, locale)).toBe(text);
  });
});
