import { describe, expect, it } from "vitest";
import {
  addMonths,
  dateAfterKey,
  dateKey,
  inMonth,
  localDateOf,
  monthGrid,
  shiftMonth,
  type CalendarDate,
} from "./calendarDate";
import { inTimeZone } from "./testing/timeZone";

const d = (text: string): CalendarDate => {
  const [year, month, day] = text.split("-").map(Number);
  return { year: year!, month: month! - 1, day: day! };
};

describe("month grid", () => {
  it.each([
    // month, first cell, last cell
    ["2025-03", "2025-02-24", "2025-04-06"], // the 1st is a Saturday
    ["2024-04", "2024-04-01", "2024-05-12"], // the 1st is a Monday: no day of March
    ["2023-10", "2023-09-25", "2023-11-05"], // the 1st is a Sunday: six days of September
    ["2024-02", "2024-01-29", "2024-03-10"], // leap February
  ])("%s runs from %s to %s in 42 consecutive days", (month, first, last) => {
    const [year, monthNumber] = month.split("-").map(Number);
    const grid = monthGrid({ year: year!, month: monthNumber! - 1 });
    expect(grid).toHaveLength(42);
    expect(dateKey(grid[0]!)).toBe(first);
    expect(dateKey(grid[41]!)).toBe(last);
    const steps = grid.slice(1).map((day, i) => Date.UTC(day.year, day.month, day.day) - Date.UTC(grid[i]!.year, grid[i]!.month, grid[i]!.day));
    expect(new Set(steps)).toEqual(new Set([86_400_000]));
  });

  describe("across a daylight-saving change", () => {
    inTimeZone("Europe/Berlin");
    it("keeps one cell per day in the month of the change", () => {
      const keys = monthGrid({ year: 2025, month: 2 }).map(dateKey);
      expect(keys).toContain("2025-03-30");
      expect(keys).toContain("2025-03-31");
      expect(new Set(keys).size).toBe(42);
    });
  });
});

describe("month and day steps", () => {
  it.each([
    [{ year: 2025, month: 0 }, -1, { year: 2024, month: 11 }],
    [{ year: 2025, month: 11 }, 1, { year: 2026, month: 0 }],
    [{ year: 2025, month: 5 }, 14, { year: 2026, month: 7 }],
  ])("shiftMonth(%j, %i) is %j", (month, by, expected) => {
    expect(shiftMonth(month, by)).toEqual(expected);
  });

  it.each([
    ["2025-01-31", 1, "2025-02-28"],
    ["2024-01-31", 1, "2024-02-29"],
    ["2025-03-31", -1, "2025-02-28"],
    ["2024-02-29", 12, "2025-02-28"],
  ])("addMonths(%s, %i) clamps to %s", (from, by, expected) => {
    expect(dateKey(addMonths(d(from), by))).toBe(expected);
  });

  it("inMonth tells the shown month's days from the muted ones", () => {
    expect(inMonth(d("2025-03-01"), { year: 2025, month: 2 })).toBe(true);
    expect(inMonth(d("2025-04-01"), { year: 2025, month: 2 })).toBe(false);
    expect(inMonth(d("2024-03-01"), { year: 2025, month: 2 })).toBe(false);
  });
});

describe("keyboard moves in the grid", () => {
  it.each([
    ["ArrowLeft", false, "2025-03-01", "2025-02-28"],
    ["ArrowRight", false, "2025-02-28", "2025-03-01"],
    ["ArrowUp", false, "2025-03-05", "2025-02-26"],
    ["ArrowDown", false, "2025-12-29", "2026-01-05"],
    ["Home", false, "2025-03-05", "2025-03-03"], // a Wednesday goes to its Monday
    ["End", false, "2025-03-05", "2025-03-09"],
    ["Home", false, "2025-03-09", "2025-03-03"], // a Sunday belongs to the week before
    ["PageUp", false, "2025-03-31", "2025-02-28"],
    ["PageDown", true, "2024-02-29", "2025-02-28"],
  ])("%s (shift %s) from %s goes to %s", (key, shift, from, to) => {
    expect(dateKey(dateAfterKey(d(from), key, shift)!)).toBe(to);
  });

  it("ignores other keys", () => {
    expect(dateAfterKey(d("2025-03-05"), "Enter")).toBeNull();
  });
});

describe("local date of an instant", () => {
  inTimeZone("Europe/Moscow");
  it("is the date on the device's clock, not in UTC", () => {
    expect(localDateOf(new Date("2025-03-04T21:00:00.000Z"))).toEqual(d("2025-03-05"));
    expect(localDateOf(new Date("2025-03-04T20:59:59.999Z"))).toEqual(d("2025-03-04"));
  });
});
