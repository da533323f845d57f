import { describe, expect, it } from "vitest";
import { dateKey, type CalendarDate } from "../tasks/schedule/calendarDate";
import { inTimeZone } from "../tasks/schedule/testing/timeZone";
import { atTime, daysShown, isoWeekNumber, loadedRange, monthCells, readDateKey, stepAnchor, weekStart } from "./calendarGrid";

const d = (key: string): CalendarDate => readDateKey(key)!;
const keys = (dates: readonly CalendarDate[]) => dates.map(dateKey);
const hours = (range: { start: Date; end: Date }) => (range.end.getTime() - range.start.getTime()) / 3_600_000;

describe("periods and navigation", () => {
  it("a Sunday anchor shows the Monday before it through that Sunday", () => {
    expect(keys(daysShown("week", d("2025-03-09")))).toEqual([
      "2025-03-03", "2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07", "2025-03-08", "2025-03-09",
    ]);
    expect(keys(daysShown("day", d("2025-03-09")))).toEqual(["2025-03-09"]);
    expect(dateKey(weekStart(d("2025-03-03")))).toBe("2025-03-03");
  });

  it.each([
    ["2024-04-17", "2024-04-01", "2024-05-12"], // April 2024 begins on a Monday
    ["2025-03-31", "2025-02-24", "2025-04-06"],
    ["2026-02-01", "2026-01-26", "2026-03-08"], // two partial weeks of March
  ])("the month of %s has 42 cells from %s to %s", (anchor, first, last) => {
    const cells = monthCells(d(anchor));
    expect(cells).toHaveLength(42);
    expect([dateKey(cells[0]!), dateKey(cells[41]!)]).toEqual([first, last]);
  });

  it.each([
    ["day", "2025-03-05", -1, "2025-03-04"],
    ["day", "2025-03-01", -1, "2025-02-28"],
    ["week", "2025-03-05", 1, "2025-03-12"],
    ["week", "2024-12-30", -1, "2024-12-23"],
    ["month", "2025-03-31", -1, "2025-02-01"],
    ["month", "2025-12-15", 1, "2026-01-01"],
  ] as const)("%s view: %s moved %i gives %s", (view, anchor, direction, expected) => {
    expect(dateKey(stepAnchor(view, d(anchor), direction))).toBe(expected);
  });

  it.each([
    ["2025-01-01", 1],
    ["2024-12-30", 1], // Monday of the week whose Thursday is 2 January 2025
    ["2021-01-03", 53], // Sunday of 2020's last week
    ["2021-01-04", 1],
    ["2026-12-31", 53],
    ["2025-03-05", 10],
  ])("ISO week number of %s is %i", (key, week) => {
    expect(isoWeekNumber(d(key))).toBe(week);
  });

  it("reads only real date keys", () => {
    expect(readDateKey("2024-03-09")).toEqual({ year: 2024, month: 2, day: 9 });
    expect(readDateKey("2024-02-30")).toBeNull();
    expect(readDateKey("2024-3-9")).toBeNull();
    expect(readDateKey("")).toBeNull();
  });
});

describe("daylight-saving days in Europe/Berlin", () => {
  inTimeZone("Europe/Berlin");

  it("the spring day has 23 hours and the autumn day 25", () => {
    expect(hours(loadedRange("day", d("2025-03-30")))).toBe(23);
    expect(hours(loadedRange("day", d("2025-10-26")))).toBe(25);
    expect(hours(loadedRange("day", d("2025-03-29")))).toBe(24);
    // The week holding the switch is an hour short, and its days still start at local midnight.
    const week = loadedRange("week", d("2025-03-30"));
    expect(hours(week)).toBe(7 * 24 - 1);
    expect(week.start.toISOString()).toBe("2025-03-23T23:00:00.000Z");
    expect(week.end.toISOString()).toBe("2025-03-30T22:00:00.000Z");
  });

  it("wall-clock times keep their hour on both sides of a switch", () => {
    expect(atTime(d("2025-03-29"), 10, 0).toISOString()).toBe("2025-03-29T09:00:00.000Z");
    expect(atTime(d("2025-03-30"), 10, 0).toISOString()).toBe("2025-03-30T08:00:00.000Z");
    expect(atTime(d("2025-10-26"), 10, 0).toISOString()).toBe("2025-10-26T09:00:00.000Z");
    expect(atTime(d("2025-10-25"), 10, 0).toISOString()).toBe("2025-10-25T08:00:00.000Z");
  });

  it("the month grid's cells are consecutive local dates across the switch", () => {
    const cells = monthCells(d("2025-10-01"));
    expect(keys(cells.slice(26, 30))).toEqual(["2025-10-25", "2025-10-26", "2025-10-27", "2025-10-28"]);
    expect(hours(loadedRange("month", d("2025-10-01")))).toBe(42 * 24 + 1);
  });
});

describe("Europe/Moscow has no daylight saving", () => {
  inTimeZone("Europe/Moscow");

  it.each(["2025-03-30", "2025-10-26"])("%s has 24 hours", (key) => {
    expect(hours(loadedRange("day", d(key)))).toBe(24);
    expect(atTime(d(key), 10, 0).getUTCHours()).toBe(7);
  });
});
