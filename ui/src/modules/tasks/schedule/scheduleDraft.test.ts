import { describe, expect, it } from "vitest";
import { dateKey } from "./calendarDate";
import { clearedSchedule, composeSchedule, hasScheduledStart, initialDraft, type ScheduleFields } from "./scheduleDraft";
import { inTimeZone } from "./testing/timeZone";

const day = (text: string) => {
  const [year, month, date] = text.split("-").map(Number);
  return { year: year!, month: month! - 1, day: date! };
};
const shown = (task: ScheduleFields, now = new Date(2025, 5, 17, 15, 42)) => {
  const draft = initialDraft(task, now);
  return { ...draft, date: dateKey(draft.date) };
};

describe("scheduling in a time zone east of UTC (Moscow)", () => {
  inTimeZone("Europe/Moscow");

  it("stores a date-only schedule as local midnight, on the previous UTC day, and reopens on that date", () => {
    const patch = composeSchedule({ date: day("2025-03-05"), includeTime: false, startTime: "14:00", endTime: "15:00" });
    expect(patch).toEqual({ scheduledStart: "2025-03-04T21:00:00.000Z", scheduledEnd: null, scheduledHasTime: false });
    expect(shown(patch)).toMatchObject({ date: "2025-03-05", includeTime: false });
  });

  it("reopens a 14:15 to 16:45 schedule on its date with both times and the switch on", () => {
    const patch = composeSchedule({ date: day("2025-03-05"), includeTime: true, startTime: "14:15", endTime: "16:45" });
    expect(patch).toEqual({
      scheduledStart: "2025-03-05T11:15:00.000Z",
      scheduledEnd: "2025-03-05T13:45:00.000Z",
      scheduledHasTime: true,
    });
    expect(shown(patch)).toEqual({ date: "2025-03-05", includeTime: true, startTime: "14:15", endTime: "16:45" });
  });
});

describe("scheduling in a time zone west of UTC (New York)", () => {
  inTimeZone("America/New_York");

  it.each([
    // start, end, stored start, stored end
    ["23:30", "23:00", "2025-03-06T04:30:00.000Z", "2025-03-06T05:30:00.000Z"], // end before start: next day 00:30
    ["10:00", "10:00", "2025-03-05T15:00:00.000Z", "2025-03-05T16:00:00.000Z"], // equal: plus one hour
    ["10:00", "10:05", "2025-03-05T15:00:00.000Z", "2025-03-05T15:05:00.000Z"],
    ["", "", "2025-03-05T05:00:00.000Z", "2025-03-05T06:00:00.000Z"], // empty fields read as 00:00
  ])("start %j and end %j store %s to %s", (startTime, endTime, start, end) => {
    const patch = composeSchedule({ date: day("2025-03-05"), includeTime: true, startTime, endTime });
    expect(patch).toEqual({ scheduledStart: start, scheduledEnd: end, scheduledHasTime: true });
  });

  it("a date-only schedule lands on the same UTC day, at local midnight", () => {
    const patch = composeSchedule({ date: day("2025-11-02"), includeTime: false, startTime: "09:00", endTime: "10:00" });
    expect(patch.scheduledStart).toBe("2025-11-02T04:00:00.000Z");
    expect(shown(patch).date).toBe("2025-11-02");
  });
});

describe("across a daylight-saving change (Berlin, 30 March 2025)", () => {
  inTimeZone("Europe/Berlin");

  it("one hour after a start is one real hour", () => {
    const patch = composeSchedule({ date: day("2025-03-30"), includeTime: true, startTime: "01:30", endTime: "01:00" });
    expect(patch.scheduledStart).toBe("2025-03-30T00:30:00.000Z");
    expect(patch.scheduledEnd).toBe("2025-03-30T01:30:00.000Z");
    expect(shown(patch)).toMatchObject({ startTime: "01:30", endTime: "03:30" });
  });

  it.each([
    // date, stored local midnight: 23 hours from 30 to 31 March, 25 hours from 26 to 27 October
    ["2025-03-29", "2025-03-28T23:00:00.000Z"],
    ["2025-03-30", "2025-03-29T23:00:00.000Z"],
    ["2025-03-31", "2025-03-30T22:00:00.000Z"],
    ["2025-10-26", "2025-10-25T22:00:00.000Z"],
    ["2025-10-27", "2025-10-26T23:00:00.000Z"],
  ])("a date-only schedule on %s starts at local midnight, %s, and reopens on its date", (date, stored) => {
    const patch = composeSchedule({ date: day(date), includeTime: false, startTime: "09:00", endTime: "10:00" });
    expect(patch.scheduledStart).toBe(stored);
    expect(shown(patch)).toMatchObject({ date, includeTime: false });
  });

  it.each([
    // date, start, end, stored start, stored end, end as it reopens
    ["2025-03-30", "00:30", "04:00", "2025-03-29T23:30:00.000Z", "2025-03-30T02:00:00.000Z", "04:00"], // 2.5 real hours
    ["2025-10-26", "01:30", "03:30", "2025-10-25T23:30:00.000Z", "2025-10-26T02:30:00.000Z", "03:30"], // 3 real hours
    ["2025-10-26", "23:30", "23:00", "2025-10-26T22:30:00.000Z", "2025-10-26T23:30:00.000Z", "00:30"], // next day
  ])("on %s, %s to %s stores %s to %s", (date, startTime, endTime, start, end, reopenedEnd) => {
    const patch = composeSchedule({ date: day(date), includeTime: true, startTime, endTime });
    expect(patch).toEqual({ scheduledStart: start, scheduledEnd: end, scheduledHasTime: true });
    expect(shown(patch)).toEqual({ date, includeTime: true, startTime, endTime: reopenedEnd });
  });

  it.each([
    // the device's clock, the date the form opens on for an unscheduled task
    ["2025-03-29T22:59:00.000Z", "2025-03-29"],
    ["2025-03-29T23:00:00.000Z", "2025-03-30"], // already 30 March in Berlin, still 29 March in UTC
    ["2025-03-30T21:59:00.000Z", "2025-03-30"],
    ["2025-03-30T22:00:00.000Z", "2025-03-31"], // after only 23 hours
    ["2025-10-26T22:59:00.000Z", "2025-10-26"], // after 24 hours, still the 25-hour day
    ["2025-10-26T23:00:00.000Z", "2025-10-27"],
  ])("at %s an unscheduled task opens on %s", (now, date) => {
    expect(shown({}, new Date(now)).date).toBe(date);
  });
});

describe("the form a task opens with", () => {
  inTimeZone("UTC");

  it.each([
    ["an unscheduled task", {}, { date: "2025-06-17", includeTime: true, startTime: "09:00", endTime: "10:00" }],
    [
      "a start without an end",
      { scheduledStart: "2025-02-01T22:30:00.000Z", scheduledHasTime: true },
      { date: "2025-02-01", includeTime: true, startTime: "22:30", endTime: "23:30" },
    ],
    [
      "an old start with no time flag",
      { scheduledStart: "2025-02-01T08:00:00.000Z" },
      { date: "2025-02-01", includeTime: true, startTime: "08:00", endTime: "09:00" },
    ],
    [
      "an unreadable start, marked date-only",
      { scheduledStart: "soon", scheduledEnd: "later", scheduledHasTime: false },
      { date: "2025-06-17", includeTime: false, startTime: "09:00", endTime: "10:00" },
    ],
    [
      "a cleared schedule",
      clearedSchedule,
      { date: "2025-06-17", includeTime: true, startTime: "09:00", endTime: "10:00" },
    ],
  ] as const)("%s", (_, task, expected) => {
    expect(shown(task)).toEqual(expected);
  });

  it.each([
    [{}, false],
    [clearedSchedule, false],
    [{ scheduledStart: "" }, false],
    [{ scheduledStart: "soon" }, true],
    [{ scheduledStart: "2025-02-01T08:00:00.000Z" }, true],
  ])("%j has a start to clear: %s", (task, expected) => {
    expect(hasScheduledStart(task)).toBe(expected);
  });
});
