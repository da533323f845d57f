import { describe, expect, it } from "vitest";
import { readDateKey } from "./calendarGrid";
import { capitaliseWords, ghostTimeLine, headingWeekNumber, periodHeading, weekLabels } from "./heading";

const d = (key: string) => readDateKey(key)!;

describe("period heading and week number", () => {
  it.each([
    ["day", "2025-03-05", "en", "March 5, 2025", 10],
    ["day", "2025-03-05", "ru", "5 Марта 2025", 10],
    ["week", "2025-03-05", "en", "March 2025", 10],
    ["week", "2025-03-05", "ru", "Март 2025", 10],
    ["week", "2025-02-26", "en", "Feb — Mar 2025", 9],
    ["week", "2025-02-26", "ru", "Февр. — Март 2025", 9],
    ["week", "2024-12-31", "en", "Dec — Jan 2025", 1],
    ["month", "2025-03-05", "en", "March 2025", null],
    ["month", "2025-01-20", "ru", "Январь 2025", null],
  ] as const)("%s view of %s in %s: %s, week %s", (view, anchor, locale, heading, week) => {
    expect(periodHeading(view, d(anchor), locale)).toBe(heading);
    expect(headingWeekNumber(view, d(anchor))).toBe(week);
  });

  it("names two months only when the Monday and the Sunday differ in month", () => {
    // 2025-03-31 is a Monday; its Sunday is 6 April.
    expect(periodHeading("week", d("2025-04-06"), "en")).toBe("Mar — Apr 2025");
    // 2025-09-01 to 2025-09-07 lie in one month.
    expect(periodHeading("week", d("2025-09-07"), "en")).toBe("September 2025");
  });

  it("capitalises every word", () => {
    expect(capitaliseWords("5 марта 2025", "ru")).toBe("5 Марта 2025");
    expect(capitaliseWords("dec — jan 2025", "en")).toBe("Dec — Jan 2025");
  });
});

describe("weekday labels and the ghost's time line", () => {
  it.each([
    ["en", ["MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"]],
    ["ru", ["ПН", "ВТ", "СР", "ЧТ", "ПТ", "СБ", "ВС"]],
  ] as const)("%s labels from Monday", (locale, labels) => {
    expect(weekLabels(d("2025-03-03"), locale)).toEqual(labels);
  });

  it.each([
    ["en", "Wed, Mar 5 · 10:00–10:30"],
    ["ru", "ср, 5 мар. · 10:00–10:30"],
  ] as const)("%s: %s", (locale, line) => {
    expect(ghostTimeLine(new Date(2025, 2, 5, 10, 0), new Date(2025, 2, 5, 10, 30), locale)).toBe(line);
  });
});
