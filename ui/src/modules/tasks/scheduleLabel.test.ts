import { describe, expect, it } from "vitest";
import { scheduleLabel } from "./scheduleLabel";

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
