// The neighbours a dragged task gets when dropped beside a card of a list.

export type DropSide = "before" | "after";

export interface Neighbours {
  readonly previousId: string | null;
  readonly nextId: string | null;
}

/**
 * `ids` is the list in display order, the dragged task possibly among them.
 * With no usable target (missing, the dragged task itself, not in the list)
 * the task goes after the last other id.
 */
export function dropNeighbours(
  ids: readonly string[],
  draggedId: string,
  targetId: string | null,
  side: DropSide,
): Neighbours {
  const others = ids.filter((id) => id !== draggedId);
  const targetIndex = targetId === null || targetId === draggedId ? -1 : others.indexOf(targetId);
  if (targetIndex < 0) return { previousId: others.at(-1) ?? null, nextId: null };
  const at = targetIndex + (side === "after" ? 1 : 0);
  return { previousId: others[at - 1] ?? null, nextId: others[at] ?? null };
}
