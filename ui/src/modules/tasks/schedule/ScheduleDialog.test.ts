// The scheduling dialog rendered through the real workspace and shell context:
// what it shows for a task, in either language.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Task } from "../../../bridge";
import { renderView } from "../../../shell/testing/renderView";
import ScheduleDialog from "./ScheduleDialog.vue";
import { inTimeZone } from "./testing/timeZone";

const task = (fields: Partial<Task>): Task => ({
  id: "t1",
  sectionId: "s1",
  deleted: false,
  updatedAt: "2025-03-01T10:00:00.000Z",
  title: "Dentist",
  status: "new",
  ...fields,
});
const all = (html: string, pattern: RegExp) => [...html.matchAll(pattern)].map((m) => m[1]);
const text = (html: string, className: string) =>
  all(html, new RegExp(`class="${className}"[^>]*>([^<]*)<`, "g")).map((s) => s!.trim());

describe("scheduling dialog (Moscow)", () => {
  inTimeZone("Europe/Moscow");
  const timed = task({
    scheduledStart: "2025-03-05T11:15:00.000Z",
    scheduledEnd: "2025-03-05T13:45:00.000Z",
    scheduledHasTime: true,
  });

  it("opens a timed task on its local date and times, with Clear date offered", async () => {
    const html = await renderView(ScheduleDialog, { task: timed, open: true });
    expect(text(html, "schedule-caption")).toEqual(["Date and time"]);
    expect(text(html, "schedule-title")).toEqual(["Dentist"]);
    expect(text(html, "month-title")).toEqual(["March 2025"]);
    expect(text(html, "month-weekday")).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);
    expect(text(html, "schedule-selected-date")).toEqual(["Wednesday, March 5"]);
    expect(html).toMatch(/role="switch" aria-checked="true"/);
    expect(text(html, "time-switch-hint")).toEqual(["Start and end"]);
    expect(all(html, /type="time" step="300" value="([0-9:]*)"/g)).toEqual(["14:15", "16:45"]);
    expect(all(html, /data-date="([0-9-]+)"/g)).toHaveLength(42);
    expect(all(html, /class="[^"]*is-selected[^"]*"[^>]*data-date="([0-9-]+)"/g)).toEqual(["2025-03-05"]);
    expect(all(html, /class="[^"]*is-muted[^"]*"[^>]*data-date="([0-9-]+)"/g)).toHaveLength(11); // 24 Feb to 28 Feb, 1 to 6 Apr
    expect(text(html, "button-secondary schedule-clear")).toEqual(["Clear date"]);
    expect(text(html, "button-secondary schedule-cancel")).toEqual(["Cancel"]);
    expect(text(html, "button-primary schedule-save")).toEqual(["Save"]);
  });

  it("speaks Russian with Russian month and day names", async () => {
    const html = await renderView(ScheduleDialog, { task: timed, open: true }, { locale: "ru" });
    expect(text(html, "schedule-caption")).toEqual(["Дата и время"]);
    expect(text(html, "month-title")).toEqual(["Март 2025"]);
    expect(text(html, "month-weekday")[0]).toBe("пн");
    expect(text(html, "schedule-selected-date")).toEqual(["Среда, 5 марта"]);
  });

  it("opens a date-only task stored at local midnight on its date, without time fields", async () => {
    const dateOnly = task({ scheduledStart: "2025-03-04T21:00:00.000Z", scheduledEnd: null, scheduledHasTime: false });
    const html = await renderView(ScheduleDialog, { task: dateOnly, open: true });
    expect(all(html, /class="[^"]*is-selected[^"]*"[^>]*data-date="([0-9-]+)"/g)).toEqual(["2025-03-05"]);
    expect(html).toMatch(/role="switch" aria-checked="false"/);
    expect(text(html, "time-switch-hint")).toEqual(["Date only"]);
    expect(html).not.toContain('type="time"');
  });

  it("offers no Clear date for an unscheduled task, which starts at 09:00 to 10:00", async () => {
    const html = await renderView(ScheduleDialog, { task: task({}), open: true });
    expect(html).not.toContain("schedule-clear");
    expect(all(html, /type="time" step="300" value="([0-9:]*)"/g)).toEqual(["09:00", "10:00"]);
  });

  it("shows nothing of the form while closed", async () => {
    const html = await renderView(ScheduleDialog, { task: timed, open: false });
    expect(html).toMatch(/^<dialog class="modal schedule-dialog"/);
    expect(html).not.toContain("schedule-form");
  });
});

describe("scheduling dialog on the night of the spring clock change (Berlin)", () => {
  inTimeZone("Europe/Berlin");
  // 00:30 on 30 March in Berlin, still 29 March in UTC; the day has 23 hours.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-03-29T23:30:00.000Z"));
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const marked = (html: string, mark: string) =>
    all(html, new RegExp(`class="[^"]*${mark}[^"]*"[^>]*data-date="([0-9-]+)"`, "g"));

  it("marks the local date as today and opens an unscheduled task on it", async () => {
    const html = await renderView(ScheduleDialog, { task: task({}), open: true });
    expect(marked(html, "is-today")).toEqual(["2025-03-30"]);
    expect(marked(html, "is-selected")).toEqual(["2025-03-30"]);
    expect(text(html, "schedule-selected-date")).toEqual(["Sunday, March 30"]);
  });

  it("opens a date-only task of the next day on 31 March, 23 hours after the 30th", async () => {
    const dateOnly = task({ scheduledStart: "2025-03-30T22:00:00.000Z", scheduledEnd: null, scheduledHasTime: false });
    const html = await renderView(ScheduleDialog, { task: dateOnly, open: true });
    expect(marked(html, "is-today")).toEqual(["2025-03-30"]);
    expect(marked(html, "is-selected")).toEqual(["2025-03-31"]);
  });
});
