import { describe, expect, it } from "vitest";
import type { Task } from "../../../bridge";
import { dateKey } from "../../tasks/schedule/calendarDate";
import { inTimeZone } from "../../tasks/schedule/testing/timeZone";
import { changedText, commitTitle, fillForm, googleSource, googleTimes, taskSchedulePatch, taskSource } from "./cardForm";

const task = (fields: Partial<Task>): Task => ({ id: "t1", sectionId: "s1", deleted: false, updatedAt: "u1", ...fields });
const day = (text: string) => {
  const [year, month, date] = text.split("-").map(Number);
  return { year: year!, month: month! - 1, day: date! };
};

describe("filling the form (Moscow)", () => {
  inTimeZone("Europe/Moscow");
  const now = new Date("2025-06-17T09:42:00.000Z"); // 12:42 local

  it.each([
    ["an unscheduled task: today, now and 30 minutes later", {}, ["2025-06-17", true, "12:42", "13:12"]],
    [
      "a timed task",
      { scheduledStart: "2025-03-05T11:15:00.000Z", scheduledEnd: "2025-03-05T13:45:00.000Z", scheduledHasTime: true },
      ["2025-03-05", true, "14:15", "16:45"],
    ],
    [
      "a date-only task stored at local midnight",
      { scheduledStart: "2025-03-04T21:00:00.000Z", scheduledEnd: null, scheduledHasTime: false },
      ["2025-03-05", false, "00:00", "00:30"],
    ],
    [
      "unreadable times fall back to now",
      { scheduledStart: "garbage", scheduledEnd: "also garbage", scheduledHasTime: true },
      ["2025-06-17", true, "12:42", "13:12"],
    ],
    [
      "a readable start with an unreadable end",
      { scheduledStart: "2025-03-05T20:45:00.000Z", scheduledEnd: "x" },
      ["2025-03-05", true, "23:45", "00:15"],
    ],
  ] as const)("%s", (_, fields, [date, withTime, startTime, endTime]) => {
    const form = fillForm(taskSource(task(fields)), now);
    expect({ ...form, date: dateKey(form.date) }).toEqual({
      title: "",
      description: "",
      location: "",
      date,
      withTime,
      startTime,
      endTime,
    });
  });

  it("takes the title and description, absent ones as empty", () => {
    const form = fillForm(taskSource(task({ title: "Call Anna", description: null })), now);
    expect([form.title, form.description]).toEqual(["Call Anna", ""]);
  });
});

describe("composing the schedule (New York)", () => {
  inTimeZone("America/New_York");

  it.each([
    ["09:00", "10:30", "2025-03-05T14:00:00.000Z", "2025-03-05T15:30:00.000Z"],
    ["10:00", "10:00", "2025-03-05T15:00:00.000Z", "2025-03-05T15:30:00.000Z"], // not after: +30 min
    ["23:50", "01:00", "2025-03-06T04:50:00.000Z", "2025-03-06T05:20:00.000Z"], // same date, so before: +30 min
  ])("with times %s to %s stores %s to %s", (startTime, endTime, start, end) => {
    expect(taskSchedulePatch({ date: day("2025-03-05"), withTime: true, startTime, endTime })).toEqual({
      scheduledStart: start,
      scheduledEnd: end,
      scheduledHasTime: true,
    });
  });

  it("without times stores local midnight and no end", () => {
    expect(taskSchedulePatch({ date: day("2025-03-05"), withTime: false, startTime: "09:00", endTime: "10:00" })).toEqual({
      scheduledStart: "2025-03-05T05:00:00.000Z",
      scheduledEnd: null,
      scheduledHasTime: false,
    });
  });
});

describe("edited texts", () => {
  it.each([
    ["  New title ", "Old", true, { field: "New title", save: "New title" }],
    ["Old ", "Old", true, { field: "Old", save: null }],
    ["   ", "Old", true, { field: "Old", save: null }],
    ["", "", true, { field: "", save: null }],
    ["New", "Old", false, { field: "Old", save: null }],
  ])("title %j over %j (editable %s)", (text, itemTitle, editable, expected) => {
    expect(commitTitle(text, itemTitle, editable)).toEqual(expected);
  });

  it.each([
    [" notes ", "notes", true, null],
    ["notes", undefined, true, "notes"],
    ["   ", null, true, null],
    ["", "old", true, ""],
    ["new", "old", false, null],
  ])("description %j over %j (editable %s) saves %j", (text, itemText, editable, expected) => {
    expect(changedText(text, itemText, editable)).toBe(expected);
  });
});

describe("a Google event's form", () => {
  const event = {
    title: "Stand-up",
    description: "",
    location: "Room 4",
    start: new Date(2025, 2, 5, 9, 0).toISOString(),
    end: new Date(2025, 2, 5, 9, 30).toISOString(),
    all_day: false,
  };

  it("is timed unless the event is all day", () => {
    expect(googleSource(event).withTime).toBe(true);
    expect(googleSource({ ...event, all_day: true }).withTime).toBe(false);
    const form = fillForm(googleSource(event), new Date(2020, 0, 1));
    expect([form.location, form.startTime, form.endTime]).toEqual(["Room 4", "09:00", "09:30"]);
  });

  it.each([
    ["keeps both times", { withTime: true, startTime: "10:00", endTime: "11:15" }, [10, 0], [11, 15]],
    ["an end not after the start becomes 30 minutes", { withTime: true, startTime: "10:00", endTime: "09:00" }, [10, 0], [10, 30]],
    ["a date-only form takes 00:00 to 00:30", { withTime: false, startTime: "10:00", endTime: "11:00" }, [0, 0], [0, 30]],
  ])("%s", (_name, times, start, end) => {
    const reported = googleTimes({ date: { year: 2025, month: 2, day: 6 }, ...times });
    expect(reported).toEqual({
      start: new Date(2025, 2, 6, start[0]!, start[1]!).toISOString(),
      end: new Date(2025, 2, 6, end[0]!, end[1]!).toISOString(),
    });
  });
});
