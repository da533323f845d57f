// Where a dragged task would land, from what lies under the pointer. The rule
// is written against `DropProbe`, a view of the page at one point, so it can
// run on the live document (dropProbe.ts) or on plain data in tests.
//
// Cost: one walk out through the enclosing cards, one pass over the cards
// directly in the target list, one question about the target card's box.
import type { TaskDragState } from "../../bridge";
import { dropNeighbours } from "./dropNeighbours";
import type { TaskStatus } from "./taskStatus";

/** A card as the drop rule sees it: its task and that task's parent. */
export interface DropCard {
  readonly id: string;
  readonly parentTaskId: string | null;
}

/** The page under the pointer. `C` is a card, `L` a drop list (elements, in the page). */
export interface DropProbe<C, L> {
  /** The sidebar section entry under the pointer. */
  readonly sectionId: string | null;
  /** The board column under the pointer. */
  readonly columnStatus: TaskStatus | null;
  /** The card under the pointer, then each card enclosing it, outwards. */
  cardsOutward(): Iterable<C>;
  describe(card: C): DropCard;
  /** The drop list that directly contains `card`, if any. */
  listOf(card: C): L | null;
  /** The innermost drop list under the pointer. */
  listUnderPointer(): L | null;
  /** The drop list of the board column under the pointer. */
  columnList(): L | null;
  /** The cards directly in `list`, in display order. */
  cardsIn(list: L): readonly DropCard[];
  /** True for the list of a board column. */
  inColumn(list: L): boolean;
  /** True when the pointer is above the vertical middle of `card`. */
  aboveMiddle(card: C): boolean;
}

export type DropTarget = Omit<TaskDragState, "draggingTaskId">;

export const noDropTarget: DropTarget = Object.freeze({
  taskDropSectionId: null,
  taskDropStatus: null,
  taskDropList: false,
  taskDropPreviousId: null,
  taskDropNextId: null,
});

/**
 * A list takes the dragged task when its level (the parent of its first card)
 * is the task's parent. An empty column list is the root level; any other
 * empty list takes nothing.
 */
export function listAccepts(cards: readonly DropCard[], inColumn: boolean, draggedParentId: string | null): boolean {
  const first = cards[0];
  if (!first) return inColumn && draggedParentId === null;
  return first.parentTaskId === draggedParentId;
}

export function computeDropTarget<C, L>(probe: DropProbe<C, L>, dragged: DropCard): DropTarget {
  const located = { taskDropSectionId: probe.sectionId, taskDropStatus: probe.columnStatus };
  if (probe.sectionId !== null) {
    return { ...located, taskDropList: false, taskDropPreviousId: null, taskDropNextId: null };
  }

  // A root task over a subtask aims at the subtask's root card; a subtask only at its siblings.
  let target: C | null = null;
  for (const card of probe.cardsOutward()) {
    const task = probe.describe(card);
    if (task.id !== dragged.id && task.parentTaskId === dragged.parentTaskId) {
      target = card;
      break;
    }
  }

  if (target !== null) {
    const list = probe.listOf(target) ?? probe.listUnderPointer();
    if (list !== null) {
      const cards = probe.cardsIn(list);
      if (listAccepts(cards, probe.inColumn(list), dragged.parentTaskId)) {
        const side = probe.aboveMiddle(target) ? "before" : "after";
        const ids = cards.map((card) => card.id);
        const { previousId, nextId } = dropNeighbours(ids, dragged.id, probe.describe(target).id, side);
        return { ...located, taskDropList: true, taskDropPreviousId: previousId, taskDropNextId: nextId };
      }
    }
  }

  // Away from the cards: the end of the column's list, or of the list under the pointer.
  const list = probe.columnStatus !== null ? probe.columnList() : probe.listUnderPointer();
  if (list !== null) {
    const cards = probe.cardsIn(list);
    if (listAccepts(cards, probe.inColumn(list), dragged.parentTaskId)) {
      const { previousId } = dropNeighbours(cards.map((card) => card.id), dragged.id, null, "after");
      return { ...located, taskDropList: true, taskDropPreviousId: previousId, taskDropNextId: null };
    }
  }
  return { ...located, taskDropList: false, taskDropPreviousId: null, taskDropNextId: null };
}
