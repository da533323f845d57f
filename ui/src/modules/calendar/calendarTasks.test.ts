import { describe, expect, it } from "vitest";
import type { Task } from "../../bridge";
import { inTimeZone } from "../tasks/schedule/testing/timeZone";
import { keepUnchangedDays, taskDurationMs, taskSpan, tasksByDay, trayTasks } from "./calendarTasks";

let serial = 0;
const task = (fields: Partial<Task>): Task => ({
  id: `t${++serial}`,
  sectionId: "s",
  deleted: false,
  updatedAt: "2025-03-01T00:00:00.000Z",
  title: "Task",
  status: "new",
  ...fields,
});

describe("scheduled tasks by day (Moscow)", () => {
  inTimeZone("Europe/Moscow");

  it("files tasks under the local date of their start, ordered by the start text, any status, deleted ones left out", () => {
    const late = task({ title: "late", scheduledStart: "2025-03-05T20:30:00.000Z", status: "done" }); // 23:30 on the 5th
    const early = task({ title: "early", scheduledStart: "2025-03-04T21:00:00.000Z" }); // 00:00 on the 5th
    const next = task({ title: "next", scheduledStart: "2025-03-05T21:00:00.000Z" }); // 00:00 on the 6th
    const gone = task({ title: "gone", scheduledStart: "2025-03-05T10:00:00.000Z", deleted: true });
    const days = tasksByDay([late, next, gone, early, task({ title: "tray" })]);
    expect([...days.keys()].sort()).toEqual(["2025-03-05", "2025-03-06"]);
    expect(days.get("2025-03-05")!.map((entry) => entry.task.title)).toEqual(["early", "late"]);
  });

  it.each([
    ["no end: 30 minutes", "2025-03-05T07:00:00.000Z", null, "2025-03-05T07:30:00.000Z"],
    ["an end before the start: 30 minutes", "2025-03-05T07:00:00.000Z", "2025-03-05T06:00:00.000Z", "2025-03-05T07:30:00.000Z"],
    ["an unreadable end: 30 minutes", "2025-03-05T07:00:00.000Z", "soon", "2025-03-05T07:30:00.000Z"],
    ["a proper end", "2025-03-05T07:00:00.000Z", "2025-03-05T09:00:00.000Z", "2025-03-05T09:00:00.000Z"],
  ])("%s", (_, scheduledStart, scheduledEnd, end) => {
    expect(taskSpan(task({ scheduledStart, scheduledEnd }))!.end.toISOString()).toBe(end);
  });

  it("a start that is not a time puts the task on no day and out of the tray", () => {
    const bad = task({ scheduledStart: "tomorrow" });
    expect(taskSpan(bad)).toBeNull();
    expect(tasksByDay([bad]).size).toBe(0);
    expect(trayTasks([bad], "", "en").all).toBe(0);
  });

  it.each([
    ["both ends", "2025-03-05T07:00:00.000Z", "2025-03-05T09:00:00.000Z", 120],
    ["a 5-minute task keeps 15", "2025-03-05T07:00:00.000Z", "2025-03-05T07:05:00.000Z", 15],
    ["no end", "2025-03-05T07:00:00.000Z", null, 30],
    ["unscheduled", null, null, 30],
  ])("a dropped task keeps its length: %s", (_, scheduledStart, scheduledEnd, length) => {
    expect(taskDurationMs(task({ scheduledStart, scheduledEnd }))).toBe(length * 60_000);
  });
});

describe("the task tray", () => {
  const tasks = [
    task({ title: "Second", order: 1 }),
    task({ title: "Done", order: 0, status: "done" }),
    task({ title: "Old style done", order: 0, status: null, completed: true }),
    task({ title: "Cancelled", order: 0, status: "cancelled" }),
    task({ title: "Scheduled", order: 0, scheduledStart: "2025-03-05T07:00:00.000Z" }),
    task({ title: "Ёлка", order: 0, updatedAt: "2025-03-02T00:00:00.000Z" }),
    task({ title: "First", order: 0 }),
    task({ title: "Subtask", order: -1, parentTaskId: "x", status: "deferred" }),
    task({ title: "Deleted", order: 0, deleted: true }),
  ];

  it("lists open unscheduled tasks by order, then update time", () => {
    const { all, shown } = trayTasks(tasks, "", "en");
    expect(shown.map((item) => item.title)).toEqual(["Subtask", "First", "Ёлка", "Second"]);
    expect(all).toBe(4);
  });

  it.each([
    ["  sec ", ["Second"]],
    ["ЁЛ", ["Ёлка"]],
    ["nothing", []],
  ])("search %j keeps %j and the count of the whole list", (search, titles) => {
    const { all, shown } = trayTasks(tasks, search, "ru");
    expect(shown.map((item) => item.title)).toEqual(titles);
    expect(all).toBe(4);
  });
});

describe("redrawing only the days a write touched", () => {
  it("gives back the previous list of a day whose tasks are the same objects", () => {
    const monday = task({ scheduledStart: "2025-03-03T09:00:00.000Z" });
    const tuesday = task({ scheduledStart: "2025-03-04T09:00:00.000Z" });
    const before = tasksByDay([monday, tuesday]);
    const moved = { ...tuesday, scheduledStart: "2025-03-04T10:00:00.000Z" };
    const after = keepUnchangedDays(before, tasksByDay([monday, moved]));
    expect(after.get("2025-03-03")).toBe(before.get("2025-03-03"));
    expect(after.get("2025-03-04")).not.toBe(before.get("2025-03-04"));
    expect(after.get("2025-03-04")![0]!.task).toBe(moved);
  });
});
