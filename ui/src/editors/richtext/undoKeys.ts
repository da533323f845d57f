// Undo and redo caught on the whole editor area (text and toolbar) before the
// text sees the key: Command or Control held, Alt not held; "z" undoes, "z"
// with Shift or "y" without Shift redoes. "я" is the key that carries "z" on a
// Russian layout. Pure: reads only the event's key facts.

export interface KeyFacts {
  readonly key: string;
  readonly metaKey: boolean;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
}

export function undoRedoKey(event: KeyFacts): "undo" | "redo" | null {
  if (!(event.metaKey || event.ctrlKey) || event.altKey) return null;
  const key = event.key.toLowerCase();
  if (key === "z" || key === "я") return event.shiftKey ? "redo" : "undo";
  if (key === "y" && !event.shiftKey) return "redo";
  return null;
}
