import { describe, expect, it } from "vitest";
import type { Task } from "../../bridge";
import { inTimeZone } from "../tasks/schedule/testing/timeZone";
import { readDateKey } from "./calendarGrid";
import { aimAt, droppedTaskId, dropSchedule, passedThreshold, platformDropStart, type DragRecord, type DropZone } from "./dragGhost";

const d = (key: string) => readDateKey(key)!;
const hour = 3_600_000;
const record = (fields: Partial<DragRecord> = {}): DragRecord => ({
  id: "t1",
  title: "Report",
  origin: { x: 10, y: 10 },
  grab: { x: 12, y: 8 },
  width: 150,
  height: 30,
  durationMs: 2 * hour,
  start: null,
  end: null,
  background: "var(--event)",
  color: "var(--on-event)",
  ...fields,
});
const column: DropZone = { kind: "time", date: d("2025-03-05"), left: 300, top: 100, width: 120 };
const cell: DropZone = { kind: "month", date: d("2025-03-12"), left: 500, top: 200, width: 90 };
const clock = (instant: Date | null) => instant && `${instant.getHours()}:${String(instant.getMinutes()).padStart(2, "0")}`;

describe("the drag ghost (Moscow)", () => {
  inTimeZone("Europe/Moscow");

  it("starts only after 4 px of travel", () => {
    expect(passedThreshold({ x: 0, y: 0 }, { x: 2, y: 3 })).toBe(false);
    expect(passedThreshold({ x: 0, y: 0 }, { x: 0, y: 4 })).toBe(true);
  });

  it("follows the pointer outside any column or cell, with no target", () => {
    const { ghost, target } = aimAt(record(), { x: 50, y: 60 }, null);
    expect(target).toBeNull();
    expect([ghost.x, ghost.y, ghost.width, ghost.height, ghost.start]).toEqual([38, 52, 150, 30, null]);
  });

  it("snaps into a day column at the slot under the item's top", () => {
    // Pointer 3 h + 8 px into the hours, grabbed 8 px below the item's top: 10:00.
    const { ghost, target } = aimAt(record(), { x: 310, y: 100 + 62 + 3 * 64 + 8 }, column);
    expect(target).toBe("time:2025-03-05");
    expect([clock(ghost.start), clock(ghost.end)]).toEqual(["10:00", "12:00"]);
    expect([ghost.x, ghost.y, ghost.width, ghost.height]).toEqual([304, 100 + 62 + 3 * 64, 112, 128]);
  });

  it("pulls a long item back so it ends by 23:00", () => {
    const { ghost } = aimAt(record({ grab: { x: 0, y: 0 } }), { x: 310, y: 100 + 62 + 15.5 * 64 }, column);
    expect([clock(ghost.start), clock(ghost.end)]).toEqual(["21:00", "23:00"]);
  });

  it("snaps into a month cell at 09:00 with a small box", () => {
    const { ghost, target } = aimAt(record({ height: 80 }), { x: 520, y: 240 }, cell);
    expect(target).toBe("month:2025-03-12");
    expect([clock(ghost.start), clock(ghost.end)]).toEqual(["9:00", "11:00"]);
    expect([ghost.x, ghost.y, ghost.width, ghost.height]).toEqual([505, 234, 80, 38]);
    expect(aimAt(record({ height: 10, width: 20 }), { x: 520, y: 240 }, { ...cell, width: 30 }).ghost).toMatchObject({ width: 44, height: 24 });
  });
});

describe("dropping a task", () => {
  inTimeZone("Europe/Moscow");
  const base: Task = { id: "t1", sectionId: "s", deleted: false, updatedAt: "", title: "Report" };

  it("keeps the task's length, or gives 30 minutes", () => {
    const start = new Date("2025-03-05T07:00:00.000Z");
    expect(dropSchedule(base, start, true)).toEqual({
      scheduledStart: "2025-03-05T07:00:00.000Z",
      scheduledEnd: "2025-03-05T07:30:00.000Z",
      scheduledHasTime: true,
    });
    const long = { ...base, scheduledStart: "2025-03-01T07:00:00.000Z", scheduledEnd: "2025-03-01T09:00:00.000Z" };
    expect(dropSchedule(long, start, false).scheduledEnd).toBe("2025-03-05T09:00:00.000Z");
  });

  it("a platform drop takes the slot with time on a column, 09:00 date-only on a cell, with no 23:00 limit", () => {
    const onColumn = platformDropStart(column, 100 + 62 + 16 * 64 - 1);
    expect([clock(onColumn.start), onColumn.withTime]).toEqual(["23:00", true]);
    const onCell = platformDropStart(cell, 0);
    expect([onCell.start.toISOString(), onCell.withTime]).toEqual(["2025-03-12T06:00:00.000Z", false]);
  });

  it("reads the task id from the task type, or else from plain text", () => {
    const data = (entries: Record<string, string>) => (type: string) => entries[type] ?? "";
    expect(droppedTaskId(data({ "application/x-wendrix-task": "a", "text/plain": "b" }))).toBe("a");
    expect(droppedTaskId(data({ "text/plain": " b \n" }))).toBe("b");
    expect(droppedTaskId(data({}))).toBe("");
  });
});
