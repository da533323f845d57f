// The pure part of dragging an item over the calendar: when a press becomes a
// drag, where the ghost goes over a day column or a month cell, the start it
// stands for, and the schedule a drop writes. Coordinates are the window's
// (client) pixels; a zone is a day column or a month cell as measured there.
import type { Task } from "../../bridge";
import type { CalendarDate } from "../tasks/schedule/calendarDate";
import { storedText } from "../tasks/schedule/localTime";
import { dateKey, dayHeaderHeight, firstHour, hourHeight, hourMs, minItemHeight } from "./calendarGrid";
import { taskDurationMs } from "./calendarTasks";
import { monthCellStart, slotAt, startWithinDay } from "./placement";

export interface Point {
  readonly x: number;
  readonly y: number;
}

export const dragThresholdPx = 4;

export function passedThreshold(origin: Point, point: Point): boolean {
  const dx = point.x - origin.x;
  const dy = point.y - origin.y;
  return dx * dx + dy * dy >= dragThresholdPx * dragThresholdPx;
}

/** A day column or a month cell under the pointer, with its box in window pixels. */
export interface DropZone {
  readonly kind: "time" | "month";
  readonly date: CalendarDate;
  readonly left: number;
  readonly top: number;
  readonly width: number;
}

export interface DragRecord {
  /** The ghost's identifier: the task id (or "google:" + event id). */
  readonly id: string;
  readonly title: string;
  readonly origin: Point;
  /** The pointer's offset from the dragged element's top-left corner. */
  readonly grab: Point;
  readonly width: number;
  readonly height: number;
  readonly durationMs: number;
  readonly start: Date | null;
  readonly end: Date | null;
  readonly background: string;
  readonly color: string;
}

export interface Ghost {
  readonly id: string;
  readonly title: string;
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
  readonly start: Date | null;
  readonly end: Date | null;
  readonly background: string;
  readonly color: string;
}

export interface Aim {
  readonly ghost: Ghost;
  /** "time:" or "month:" and a date key; null over neither. */
  readonly target: string | null;
}

/** The ghost for the pointer at `point` over `zone` (null: over neither, it follows the pointer). */
export function aimAt(drag: DragRecord, point: Point, zone: DropZone | null): Aim {
  const base = { id: drag.id, title: drag.title, background: drag.background, color: drag.color };
  if (zone?.kind === "time") {
    const start = startWithinDay(slotAt(zone.date, point.y - zone.top, drag.grab.y), drag.durationMs);
    const minutes = (start.getHours() - firstHour) * 60 + start.getMinutes();
    return {
      ghost: {
        ...base,
        x: zone.left + 4,
        y: zone.top + dayHeaderHeight + (minutes / 60) * hourHeight,
        width: Math.max(44, zone.width - 8),
        height: Math.max(minItemHeight, (drag.durationMs / hourMs) * hourHeight),
        start,
        end: new Date(start.getTime() + drag.durationMs),
      },
      target: `time:${dateKey(zone.date)}`,
    };
  }
  if (zone?.kind === "month") {
    const start = monthCellStart(zone.date);
    return {
      ghost: {
        ...base,
        x: zone.left + 5,
        y: zone.top + 34,
        width: Math.max(44, zone.width - 10),
        height: Math.min(38, Math.max(24, drag.height)),
        start,
        end: new Date(start.getTime() + drag.durationMs),
      },
      target: `month:${dateKey(zone.date)}`,
    };
  }
  return {
    ghost: {
      ...base,
      x: point.x - drag.grab.x,
      y: point.y - drag.grab.y,
      width: drag.width,
      height: drag.height,
      start: drag.start,
      end: drag.end,
    },
    target: null,
  };
}

export interface SchedulePatch {
  readonly scheduledStart: string;
  readonly scheduledEnd: string;
  readonly scheduledHasTime: boolean;
}

/** The schedule of a task dropped at `start`: it keeps its length (30 minutes without both ends). */
export function dropSchedule(task: Task, start: Date, withTime: boolean): SchedulePatch {
  return {
    scheduledStart: storedText(start),
    scheduledEnd: storedText(new Date(start.getTime() + taskDurationMs(task))),
    scheduledHasTime: withTime,
  };
}

/** A platform drop: a day column takes the slot under the pointer with time, a month cell 09:00 date-only. */
export function platformDropStart(zone: DropZone, pointerY: number): { start: Date; withTime: boolean } {
  return zone.kind === "time"
    ? { start: slotAt(zone.date, pointerY - zone.top), withTime: true }
    : { start: monthCellStart(zone.date), withTime: false };
}

export const taskDragType = "application/x-wendrix-task";

/** The task id a platform drag carries: under the task type, or else as plain text. */
export function droppedTaskId(read: (type: string) => string): string {
  return (read(taskDragType) || read("text/plain")).trim();
}
