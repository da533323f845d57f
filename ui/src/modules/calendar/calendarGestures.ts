// The calendar's pointer gestures: dragging a task (from the tray, the time
// grid or a month cell) onto a day column or a month cell, dragging a Google
// event to another time, and resizing a time-grid task or event by its bottom
// edge (an event may pass 23:00, a task may not). One drag and one resize at most; while a
// gesture runs, pointer moves and releases anywhere in the window belong to
// it. Escape or a pointer cancel drops it without a write, and so does the
// module going away. A release that ends a drag or a resize sets the click
// suppression flag, so the click that follows it creates nothing; the next
// press clears the flag in case no click came.
//
// Each move of a drag records a PerformanceMeasure "wendrix.calendar.drag-move"
// (the handler) and "wendrix.calendar.drag-move-render" (handler and the
// re-render it causes); a new drag drops the entries of the previous one.
import { nextTick, onBeforeUnmount, onMounted, shallowRef, type ShallowRef } from "vue";
import type { Task } from "../../bridge";
import { storedText } from "../tasks/schedule/localTime";
import { minuteMs, readDateKey } from "./calendarGrid";
import { taskDurationMs, taskSpan, type TimeSpan } from "./calendarTasks";
import { aimAt, dropSchedule, passedThreshold, type DragRecord, type DropZone, type Ghost, type Point } from "./dragGhost";
import { resizedEnd } from "./placement";

export const dragMoveMeasure = "wendrix.calendar.drag-move";
export const dragMoveRenderMeasure = "wendrix.calendar.drag-move-render";

export interface TaskResize {
  /** The task id, or "google:" + the event id. */
  readonly id: string;
  readonly kind: "task" | "google";
  readonly y: number;
  readonly start: Date;
  readonly end: Date;
  /** The times drawn now. */
  readonly current: TimeSpan;
}

export interface GestureOptions {
  readonly task: (id: string) => Task | null;
  /** Writes a task's schedule (the caller reports a failure). */
  readonly schedule: (id: string, patch: { scheduledStart: string; scheduledEnd: string; scheduledHasTime: boolean }) => Promise<unknown>;
  /** A press without a drag: open the task's card. */
  readonly open: (id: string) => void;
  /** A press on an event without a drag: open its card. */
  readonly openGoogle: (eventId: number) => void;
  /** Stores an event's new times (the caller checks it may and reports a failure). */
  readonly timeGoogle: (eventId: number, start: Date, end: Date) => Promise<unknown>;
}

export interface CalendarGestures {
  readonly ghost: Readonly<ShallowRef<Ghost | null>>;
  readonly target: Readonly<ShallowRef<string | null>>;
  /** The id of the task being dragged (drawn faint in place). */
  readonly dragging: Readonly<ShallowRef<string | null>>;
  readonly resize: Readonly<ShallowRef<TaskResize | null>>;
  pressTask(event: PointerEvent, task: Task, colours: { background: string; color: string }): void;
  pressResize(event: PointerEvent, task: Task): void;
  pressGoogle(event: PointerEvent, eventId: number, title: string, span: TimeSpan, colours: { background: string; color: string }): void;
  pressGoogleResize(event: PointerEvent, eventId: number, span: TimeSpan): void;
  /** True once for the click that follows a drag or a resize. */
  consumeClick(): boolean;
  /** Drops every gesture under way without writing. */
  cancel(): void;
}

/** The day column or month cell at a window point, as measured now. */
export function zoneAt(x: number, y: number): DropZone | null {
  const element = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-zone]");
  if (!element) return null;
  const date = readDateKey(element.dataset.date ?? "");
  if (!date) return null;
  const box = element.getBoundingClientRect();
  return { kind: element.dataset.zone === "month" ? "month" : "time", date, left: box.left, top: box.top, width: box.width };
}

interface Press {
  readonly pointerId: number;
  readonly record: DragRecord;
  /** Set for a Google event. */
  readonly eventId?: number;
}

export function useCalendarGestures(options: GestureOptions): CalendarGestures {
  const ghost = shallowRef<Ghost | null>(null);
  const target = shallowRef<string | null>(null);
  const dragging = shallowRef<string | null>(null);
  const resize = shallowRef<TaskResize | null>(null);
  let press: Press | null = null;
  let resizePointer: number | null = null;
  let suppressClick = false;

  function listen(on: boolean) {
    if (on) {
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onCancel);
      window.addEventListener("keydown", onKey, true);
    } else {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      window.removeEventListener("keydown", onKey, true);
    }
  }

  function endDrag() {
    press = null;
    ghost.value = null;
    target.value = null;
    dragging.value = null;
  }

  function endResize() {
    resizePointer = null;
    resize.value = null;
  }

  function cancel() {
    endDrag();
    endResize();
    listen(false);
  }

  function onMove(event: PointerEvent) {
    const point = { x: event.clientX, y: event.clientY };
    if (press && event.pointerId === press.pointerId) {
      if (!ghost.value && !passedThreshold(press.record.origin, point)) return;
      if (!ghost.value) {
        performance.clearMeasures(dragMoveMeasure);
        performance.clearMeasures(dragMoveRenderMeasure);
        dragging.value = press.record.id;
      }
      const began = performance.now();
      const aim = aimAt(press.record, point, zoneAt(point.x, point.y));
      ghost.value = aim.ghost;
      if (target.value !== aim.target) target.value = aim.target;
      performance.measure(dragMoveMeasure, { start: began });
      void nextTick(() => performance.measure(dragMoveRenderMeasure, { start: began }));
      return;
    }
    const current = resize.value;
    if (current && event.pointerId === resizePointer) {
      const end = resizedEnd(current.start, current.end, event.clientY - current.y, current.kind === "task");
      if (end.getTime() !== current.current.end.getTime()) resize.value = { ...current, current: { start: current.start, end } };
    }
  }

  function onUp(event: PointerEvent) {
    if (press && event.pointerId === press.pointerId) {
      const { record, eventId } = press;
      const shown = ghost.value;
      const aimed = target.value;
      endDrag();
      if (!resize.value) listen(false);
      if (eventId !== undefined) {
        if (!shown) {
          options.openGoogle(eventId);
          return;
        }
        suppressClick = true;
        if (shown.start && aimed) void options.timeGoogle(eventId, shown.start, new Date(shown.start.getTime() + record.durationMs));
        return;
      }
      if (!shown) {
        options.open(record.id);
        return;
      }
      suppressClick = true;
      const task = options.task(record.id);
      if (task && shown.start && aimed) {
        void options.schedule(task.id, dropSchedule(task, shown.start, aimed.startsWith("time:")));
      }
      return;
    }
    const current = resize.value;
    if (current && event.pointerId === resizePointer) {
      resizePointer = null;
      if (!press) listen(false);
      suppressClick = true;
      const { start, end } = current.current;
      // A task starting after 22:45 cannot grow: its limit is at or before the
      // minimum end. Such a resize writes nothing.
      if (end.getTime() <= start.getTime() || end.getTime() === current.end.getTime()) {
        endResize();
        return;
      }
      // Drawn at the new times until the write has been answered, so the item does not jump back meanwhile.
      const written =
        current.kind === "google"
          ? options.timeGoogle(Number(current.id.slice("google:".length)), start, end)
          : options.schedule(current.id, { scheduledStart: storedText(start), scheduledEnd: storedText(end), scheduledHasTime: true });
      void written.finally(() => {
          if (resize.value === current) endResize();
        });
    }
  }

  function onCancel(event: PointerEvent) {
    if (press && event.pointerId === press.pointerId) endDrag();
    if (resize.value && event.pointerId === resizePointer) endResize();
    if (!press && !resize.value) listen(false);
  }

  function onKey(event: KeyboardEvent) {
    if (event.key !== "Escape" || (!press && !resize.value)) return;
    event.preventDefault();
    event.stopPropagation();
    cancel();
  }

  function pressTask(event: PointerEvent, task: Task, colours: { background: string; color: string }) {
    if (event.button !== 0 || press || resize.value) return;
    const element = event.currentTarget as HTMLElement;
    const box = element.getBoundingClientRect();
    const span = taskSpan(task);
    const origin = { x: event.clientX, y: event.clientY };
    press = {
      pointerId: event.pointerId,
      record: {
        id: task.id,
        title: task.title ?? "",
        origin,
        grab: { x: origin.x - box.left, y: origin.y - box.top },
        width: box.width,
        height: box.height,
        durationMs: span ? taskDurationMs(task) : 30 * minuteMs,
        start: span?.start ?? null,
        end: span?.end ?? null,
        background: colours.background,
        color: colours.color,
      },
    };
    // No text selection and no focus move: the press belongs to the gesture.
    event.preventDefault();
    listen(true);
  }

  function pressResize(event: PointerEvent, task: Task) {
    if (event.button !== 0 || resize.value || press) return;
    const span = taskSpan(task);
    if (!span) return;
    event.preventDefault();
    event.stopPropagation();
    resizePointer = event.pointerId;
    resize.value = { id: task.id, kind: "task", y: event.clientY, start: span.start, end: span.end, current: span };
    listen(true);
  }

  // Month-cell events open their card on click and are never dragged: only the time grid calls this.
  function pressGoogle(event: PointerEvent, eventId: number, title: string, span: TimeSpan, colours: { background: string; color: string }) {
    if (event.button !== 0 || press || resize.value) return;
    const element = event.currentTarget as HTMLElement;
    const box = element.getBoundingClientRect();
    const origin = { x: event.clientX, y: event.clientY };
    press = {
      pointerId: event.pointerId,
      eventId,
      record: {
        id: `google:${eventId}`,
        title,
        origin,
        grab: { x: origin.x - box.left, y: origin.y - box.top },
        width: box.width,
        height: box.height,
        durationMs: Math.max(15 * minuteMs, span.end.getTime() - span.start.getTime()),
        start: span.start,
        end: span.end,
        background: colours.background,
        color: colours.color,
      },
    };
    event.preventDefault();
    listen(true);
  }

  function pressGoogleResize(event: PointerEvent, eventId: number, span: TimeSpan) {
    if (event.button !== 0 || resize.value || press) return;
    event.preventDefault();
    event.stopPropagation();
    resizePointer = event.pointerId;
    resize.value = { id: `google:${eventId}`, kind: "google", y: event.clientY, start: span.start, end: span.end, current: span };
    listen(true);
  }

  function consumeClick(): boolean {
    const was = suppressClick;
    suppressClick = false;
    return was;
  }

  // Any click that follows a release has come by the next press.
  const clearSuppression = () => (suppressClick = false);
  onMounted(() => window.addEventListener("pointerdown", clearSuppression, true));
  onBeforeUnmount(() => {
    window.removeEventListener("pointerdown", clearSuppression, true);
    cancel();
  });

  return { ghost, target, dragging, resize, pressTask, pressResize, pressGoogle, pressGoogleResize, consumeClick, cancel };
}

export type { Point };
