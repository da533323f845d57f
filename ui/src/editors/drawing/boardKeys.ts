// Which board action a key press on the window asks for. Keys from a text
// field or editable text belong to it, except Escape (it ends a card's edit).
// Pure: reads only the event's facts.
import { undoRedoKey, type KeyFacts } from "../richtext/undoKeys";

export type BoardKeyAction = "space" | "escape" | "delete" | "undo" | "redo" | null;

export interface BoardKeyFacts extends KeyFacts {
  readonly code?: string;
  readonly repeat: boolean;
}

export function boardKeyAction(event: BoardKeyFacts, fromEditable: boolean): BoardKeyAction {
  if (event.key === "Escape") return "escape";
  if (fromEditable) return null;
  if (event.key === " " || event.code === "Space") return event.repeat ? null : "space";
  if (event.key === "Backspace" || event.key === "Delete") return "delete";
  return undoRedoKey(event);
}

/** A text field or editable text: its keys and wheel are its own. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (typeof Element === "undefined" || !(target instanceof Element)) return false;
  if (target.closest("input, textarea, select")) return true;
  return target.closest('[contenteditable="true"]') !== null;
}
