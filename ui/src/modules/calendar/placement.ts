// Where things go on the time grid, in pixels measured from the top of a day
// column (header included) and from its left edge: items, the now line, the
// slot under the pointer, the drag ghost, and the end a resize reaches.
// Positions follow the wall clock, so on a daylight-saving day an item at
// 10:00 sits at the 10:00 line whatever the day's length.
import type { CalendarDate } from "../tasks/schedule/calendarDate";
import {
  atTime,
  dayHeaderHeight,
  endHour,
  firstHour,
  hourHeight,
  hourRows,
  itemGap,
  itemHeightReduction,
  itemInset,
  minItemHeight,
  minimumMinutes,
  minuteMs,
  monthDefaultHour,
  resizingZ,
  snapMinutes,
  baseZ,
} from "./calendarGrid";
import type { ItemLayout } from "./overlapLayout";

export interface Box {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
  readonly z: number;
}

/** Minutes from 07:00 on the item's own wall clock (negative before 07:00). */
export function gridMinutes(start: Date): number {
  return (start.getHours() - firstHour) * 60 + start.getMinutes();
}

export function topOf(start: Date): number {
  return dayHeaderHeight + (Math.max(0, gridMinutes(start)) / 60) * hourHeight;
}

/** An item of the time grid; items are not clipped to 07:00–23:00. */
export function itemBox(start: Date, end: Date, layout: ItemLayout | undefined, columnWidth: number, resizing = false): Box {
  const minutes = Math.max(minimumMinutes, (end.getTime() - start.getTime()) / minuteMs);
  const height = Math.max(15, Math.max(minItemHeight, (minutes / 60) * hourHeight) - itemHeightReduction);
  const usable = columnWidth - 2 * itemInset;
  const leftFraction = layout?.left ?? 0;
  const widthFraction = layout?.width ?? 1;
  const reachesRight = leftFraction + widthFraction >= 0.999;
  return {
    left: itemInset + usable * leftFraction,
    top: topOf(start),
    width: usable * widthFraction - (reachesRight ? 0 : itemGap),
    height,
    z: resizing ? resizingZ : (layout?.z ?? baseZ),
  };
}

/** The current-time line in today's column, or null outside 07:00–23:00. */
export function nowLineTop(now: Date): number | null {
  const hour = now.getHours();
  if (hour < firstHour || hour >= endHour) return null;
  return dayHeaderHeight + (gridMinutes(now) / 60) * hourHeight;
}

/** Halves upward, also for negative values. */
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

/**
 * The 15-minute slot at `y` px below the column's top, less the grab offset
 * (the pointer's distance from a dragged item's top; 0 for a click). The
 * latest slot is 23:00.
 */
export function slotAt(date: CalendarDate, y: number, grabOffset = 0): Date {
  const clamped = Math.min(Math.max(y - dayHeaderHeight - grabOffset, 0), hourRows * hourHeight - 1);
  const minutes = roundHalfUp(((clamped / hourHeight) * 60) / snapMinutes) * snapMinutes;
  return atTime(date, firstHour, minutes);
}

/** 23:00 on the date of `instant`. */
export function dayEndOf(instant: Date): Date {
  const end = new Date(instant.getTime());
  end.setHours(endHour, 0, 0, 0);
  return end;
}

/** A moved task may not pass 23:00 of its day: a start that would is pulled back. */
export function startWithinDay(start: Date, durationMs: number): Date {
  const limit = dayEndOf(start);
  return start.getTime() + durationMs > limit.getTime() ? new Date(limit.getTime() - durationMs) : start;
}

/** 09:00 of a month cell's date. */
export function monthCellStart(date: CalendarDate): Date {
  return atTime(date, monthDefaultHour, 0);
}

/**
 * The end a bottom-edge resize reaches after the pointer moved `dy` px: the
 * recorded end moved by whole 15-minute steps, never less than 15 minutes
 * after the start, and for tasks never past 23:00 of the start's day.
 */
export function resizedEnd(start: Date, recordedEnd: Date, dy: number, limitToDayEnd: boolean): Date {
  const steps = roundHalfUp(((dy / hourHeight) * 60) / snapMinutes);
  let end = Math.max(start.getTime() + minimumMinutes * minuteMs, recordedEnd.getTime() + steps * snapMinutes * minuteMs);
  if (limitToDayEnd) end = Math.min(end, dayEndOf(start).getTime());
  return new Date(end);
}
