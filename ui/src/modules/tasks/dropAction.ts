// What releasing a dragged task does, decided from the drop state read at
// the release: a section beats a list position, which beats a bare column.
import type { CallArgs, Task } from "../../bridge";
import type { DropTarget } from "./dropTarget";
import { effectiveStatus } from "./taskStatus";

export interface StoreCall {
  readonly op: string;
  readonly args: CallArgs;
}

/** The store call a drop makes, or null when it changes nothing. */
export function dropAction(task: Task, drop: DropTarget): StoreCall | null {
  if (drop.taskDropSectionId !== null) {
    return { op: "moveTaskToSection", args: { id: task.id, sectionId: drop.taskDropSectionId } };
  }
  if (drop.taskDropList) {
    // The board gives the column's status; the list keeps the task's own.
    return {
      op: "placeTask",
      args: {
        id: task.id,
        ...(drop.taskDropStatus !== null ? { status: drop.taskDropStatus } : {}),
        previousId: drop.taskDropPreviousId,
        nextId: drop.taskDropNextId,
      },
    };
  }
  if (drop.taskDropStatus !== null && drop.taskDropStatus !== effectiveStatus(task)) {
    return { op: "updateTask", args: { id: task.id, patch: { status: drop.taskDropStatus } } };
  }
  return null;
}
