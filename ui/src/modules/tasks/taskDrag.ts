// Dragging one task card with the pointer. The card being dragged is the only
// writer of the workspace's drag state: it sets `draggingTaskId` when the drag
// starts, recomputes the drop target at every move, and on release clears the
// state and makes the one store call the drop means. A cancelled pointer ends
// the drag with no effect.
//
// Full cards start at once from their handle; board cards wait until the
// pointer has moved 6 px, and a shorter press is a press on the card.
//
// Each move records a PerformanceMeasure "wendrix.tasks.drag-move" (the
// handler) and "wendrix.tasks.drag-move-render" (handler and the re-render it
// causes); the entries of the previous drag are dropped when a drag starts.
import { nextTick, onBeforeUnmount, shallowRef, type ShallowRef } from "vue";
import type { Task, Workspace } from "../../bridge";
import { passedDragThreshold, type Point } from "./dragGesture";
import { dropAction } from "./dropAction";
import { probeAt, type ListCardsCache } from "./dropProbe";
import { computeDropTarget, noDropTarget, type DropTarget } from "./dropTarget";

export const dragMoveMeasure = "wendrix.tasks.drag-move";
export const dragMoveRenderMeasure = "wendrix.tasks.drag-move-render";

export interface TaskDragOptions {
  readonly workspace: Workspace;
  readonly task: () => Task;
  /** Board cards: the drag starts after a 6 px move; a shorter press calls `onPress`. */
  readonly threshold: boolean;
  readonly onPress?: () => void;
}

export interface TaskDrag {
  readonly dragging: Readonly<ShallowRef<boolean>>;
  /** Where the preview is drawn. */
  readonly pointer: Readonly<ShallowRef<Point>>;
  onPointerDown(event: PointerEvent): void;
}

interface Press {
  readonly pointerId: number;
  readonly start: Point;
  readonly element: Element;
}

export function useTaskDrag(options: TaskDragOptions): TaskDrag {
  const { workspace } = options;
  const dragging = shallowRef(false);
  const pointer = shallowRef<Point>({ x: 0, y: 0 });
  let press: Press | null = null;
  // The cards of the lists met during this drag, read once each: the lists
  // stay as they are unless the tasks change, which drops the cache.
  let listCards: ListCardsCache = new WeakMap();
  let listCardsOf: readonly Task[] | null = null;

  function currentListCards(): ListCardsCache {
    if (listCardsOf !== workspace.state.tasks) {
      // The lists follow a change of the tasks at the next render: what is read
      // before it is dropped again then.
      listCardsOf = workspace.state.tasks;
      listCards = new WeakMap();
      void nextTick(() => (listCards = new WeakMap()));
    }
    return listCards;
  }

  function aim(point: Point) {
    const task = options.task();
    const dragged = { id: task.id, parentTaskId: task.parentTaskId || null };
    workspace.setDragState(computeDropTarget(probeAt(document, point.x, point.y, currentListCards()), dragged));
  }

  function start(point: Point) {
    performance.clearMeasures(dragMoveMeasure);
    performance.clearMeasures(dragMoveRenderMeasure);
    workspace.setDragState({ ...noDropTarget, draggingTaskId: options.task().id });
    dragging.value = true;
    pointer.value = point;
    aim(point);
  }

  function onMove(event: PointerEvent) {
    if (!press || event.pointerId !== press.pointerId) return;
    const point = { x: event.clientX, y: event.clientY };
    if (!dragging.value) {
      if (passedDragThreshold(press.start, point)) start(point);
      return;
    }
    const began = performance.now();
    pointer.value = point;
    aim(point);
    performance.measure(dragMoveMeasure, { start: began });
    void nextTick(() => performance.measure(dragMoveRenderMeasure, { start: began }));
  }

  function readDrop(): DropTarget {
    const s = workspace.state;
    return {
      taskDropSectionId: s.taskDropSectionId,
      taskDropStatus: s.taskDropStatus,
      taskDropList: s.taskDropList,
      taskDropPreviousId: s.taskDropPreviousId,
      taskDropNextId: s.taskDropNextId,
    };
  }

  function end() {
    const current = press;
    press = null;
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onUp);
    window.removeEventListener("pointercancel", onCancel);
    if (current && current.element.isConnected && current.element.hasPointerCapture(current.pointerId)) {
      current.element.releasePointerCapture(current.pointerId);
    }
    listCardsOf = null;
    if (dragging.value) {
      dragging.value = false;
      workspace.setDragState({ ...noDropTarget, draggingTaskId: null });
    }
  }

  function onUp(event: PointerEvent) {
    if (!press || event.pointerId !== press.pointerId) return;
    const wasDragging = dragging.value;
    const drop = readDrop();
    end();
    if (!wasDragging) {
      options.onPress?.();
      return;
    }
    const action = dropAction(options.task(), drop);
    // Failures of store operations are not the view's to catch.
    if (action) void workspace.call(action.op, action.args);
  }

  function onCancel(event: PointerEvent) {
    if (press && event.pointerId === press.pointerId) end();
  }

  function onPointerDown(event: PointerEvent) {
    if (event.button !== 0 || press) return;
    // No text selection and no focus move: the press belongs to the drag.
    event.preventDefault();
    const element = event.currentTarget as Element;
    element.setPointerCapture(event.pointerId);
    press = { pointerId: event.pointerId, start: { x: event.clientX, y: event.clientY }, element };
    // On the window: the events reach it whether the capture holds or the card
    // was re-rendered away under the pointer.
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    if (!options.threshold) start(press.start);
  }

  onBeforeUnmount(end);

  return { dragging, pointer, onPointerDown };
}
