import { describe, expect, it } from "vitest";
import { scheduleLabel } from "./scheduleLabel";
import { inTimeZone } from "./schedule/testing/timeZone";

// Built from local wall-clock parts, so the cases hold in any time zone.
const local = (month: number, day: number, hours = 0, minutes = 0) =>
  new Date(2025, month - 1, day, hours, minutes).toISOString();

describe("scheduleLabel", () => {
  it.each<[string, string | null | undefined, boolean | null | undefined, string]>([
    ["date and time", local(3, 5, 9, 30), true, "05.03 09:30"],
    ["time when the flag is unset", local(12, 31, 23, 5), undefined, "31.12 23:05"],
    ["time when the flag is null", local(1, 1, 0, 0), null, "01.01 00:00"],
    ["date only", local(3, 5), false, "05.03"],
    ["no start", undefined, true, ""],
    ["null start", null, false, ""],
    ["empty start", "", true, ""],
    ["unparseable start", "next tuesday", true, ""],
  ])("%s", (_name, scheduledStart, scheduledHasTime, label) => {
    expect(scheduleLabel({ scheduledStart, scheduledHasTime })).toBe(label);
  });
});

describe("scheduleLabel around the daylight-saving changes (Berlin, 30 March and 26 October 2025)", () => {
  inTimeZone("Europe/Berlin");

  it.each<[string, string, boolean, string]>([
    ["local midnight of the 23-hour day", "2025-03-29T23:00:00.000Z", false, "30.03"],
    ["the last minute before the clocks go forward", "2025-03-30T00:59:00.000Z", true, "30.03 01:59"],
    ["the first minute after, 02:00 never shows", "2025-03-30T01:00:00.000Z", true, "30.03 03:00"],
    ["local midnight after the 23-hour day", "2025-03-30T22:00:00.000Z", false, "31.03"],
    ["local midnight of the 25-hour day", "2025-10-25T22:00:00.000Z", false, "26.10"],
    ["02:30 in summer time", "2025-10-26T00:30:00.000Z", true, "26.10 02:30"],
    ["02:30 again an hour later, in winter time", "2025-10-26T01:30:00.000Z", true, "26.10 02:30"],
    ["the last minute of the 25-hour day", "2025-10-26T22:59:00.000Z", true, "26.10 23:59"],
    ["local midnight after the 25-hour day", "2025-10-26T23:00:00.000Z", false, "27.10"],
  ])("%s: %s reads %j", (_name, scheduledStart, scheduledHasTime, label) => {
    expect(scheduleLabel({ scheduledStart, scheduledHasTime })).toBe(label);
  });
});
