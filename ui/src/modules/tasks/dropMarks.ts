// The insertion line of a drag: the card that would follow the dropped task
// shows it above itself, or, at the end of a list, the card it would follow
// shows it below. Each card owns a mark; moving the line touches only the two
// cards it leaves and reaches, so a drag over thousands of cards re-renders two.
import { shallowRef, type ShallowRef } from "vue";

export type DropMark = "before" | "after" | null;

export interface DropMarks {
  /** The mark of the card of `taskId`, kept while the card is shown. */
  attach(taskId: string): ShallowRef<DropMark>;
  detach(taskId: string, mark: ShallowRef<DropMark>): void;
  /** Shows the line for a drop between `previousId` and `nextId`; nulls hide it. */
  show(previousId: string | null, nextId: string | null): void;
}

export function createDropMarks(): DropMarks {
  const marks = new Map<string, ShallowRef<DropMark>>();
  let shown: { id: string; mark: DropMark } | null = null;

  function apply(id: string, mark: DropMark) {
    const ref = marks.get(id);
    if (ref) ref.value = mark;
  }

  return {
    attach(taskId) {
      const mark = shallowRef<DropMark>(shown?.id === taskId ? shown.mark : null);
      marks.set(taskId, mark);
      return mark;
    },
    detach(taskId, mark) {
      if (marks.get(taskId) === mark) marks.delete(taskId);
    },
    show(previousId, nextId) {
      const next: typeof shown =
        nextId !== null ? { id: nextId, mark: "before" } : previousId !== null ? { id: previousId, mark: "after" } : null;
      if (shown?.id === next?.id && shown?.mark === next?.mark) return;
      if (shown) apply(shown.id, null);
      shown = next;
      if (shown) apply(shown.id, shown.mark);
    },
  };
}
