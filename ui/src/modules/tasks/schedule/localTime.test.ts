import { describe, expect, it } from "vitest";
import { localInstant, parseInstant, parseTimeText, storedText, timeTextOf } from "./localTime";
import { inTimeZone } from "./testing/timeZone";

describe("time text", () => {
  it.each([
    ["09:05", 9, 5],
    ["23:55", 23, 55],
    ["", 0, 0],
    ["7", 7, 0],
    ["12:", 12, 0],
    [":30", 0, 30],
    ["18:45:00", 18, 45],
  ])("%j reads as %i h %i min", (text, hours, minutes) => {
    expect(parseTimeText(text)).toEqual({ hours, minutes });
  });

  it.each([
    [null, null],
    [undefined, null],
    ["", null],
    ["tomorrow", null],
    [42, null],
    ["2025-03-05T09:30:00.000Z", "2025-03-05T09:30:00.000Z"],
  ])("the stored time %j parses as %j", (text, expected) => {
    const instant = parseInstant(text);
    expect(instant ? storedText(instant) : null).toBe(expected);
  });
});

describe.each([
  // zone, local date and time, stored UTC text
  ["Europe/Moscow", "2025-03-05", "00:00", "2025-03-04T21:00:00.000Z"],
  ["Europe/Moscow", "2025-03-05", "14:15", "2025-03-05T11:15:00.000Z"],
  ["America/New_York", "2025-03-05", "23:30", "2025-03-06T04:30:00.000Z"],
  ["America/New_York", "2025-07-01", "09:00", "2025-07-01T13:00:00.000Z"], // summer time
  ["Asia/Kolkata", "2025-01-01", "00:00", "2024-12-31T18:30:00.000Z"],
])("in %s", (zone, date, time, stored) => {
  inTimeZone(zone);
  const [year, month, day] = date.split("-").map(Number);

  it(`${date} ${time} is stored as ${stored} and reads back the same`, () => {
    const instant = localInstant({ year: year!, month: month! - 1, day: day! }, time);
    expect(storedText(instant)).toBe(stored);
    const back = parseInstant(stored)!;
    expect([back.getFullYear(), back.getMonth() + 1, back.getDate()]).toEqual([year, month, day]);
    expect(timeTextOf(back)).toBe(time);
  });
});
