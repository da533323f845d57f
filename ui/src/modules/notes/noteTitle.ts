// The rules of the open note's title field: what leaving the field writes,
// which title an editor's change is saved with, and when a change of the
// stored note replaces what the field holds.
import type { Note } from "../../bridge/storeTypes";

/** A title of spaces only counts as empty: the store would refuse to write it. */
function isBlank(title: string): boolean {
  return title.trim() === "";
}

/**
 * The title to write when the field is left (blur, Enter, "×"), or null when
 * nothing is to be written: the edited title equals `stored`, the title last
 * stored or written for this note. An empty edited title writes `untitled`,
 * the interface language's "Untitled".
 */
export function titleOnLeave(edited: string, stored: string, untitled: string): string | null {
  if (edited === stored) return null;
  return isBlank(edited) ? untitled : edited;
}

/** The title an editor's change is saved with: the edited one, or the stored one while the field is empty. */
export function titleWithDocument(edited: string, stored: string): string {
  return isBlank(edited) ? stored : edited;
}

/**
 * Whether the field takes the stored title after the open note's item
 * changed (another note opened, the note written, the lists reloaded). It
 * keeps what the user is typing only while it has the focus and the change
 * brought the same note with the same stored title (a reload, a save of the
 * document): a sync in the middle of typing must not wipe the typing.
 */
export function takesStoredTitle(previous: Note | null, next: Note | null, fieldFocused: boolean): boolean {
  if (!fieldFocused || previous === null || next === null) return true;
  return previous.id !== next.id || previous.title !== next.title;
}

/** The name a finished folder-name field creates, or null for none (empty or spaces only). */
export function folderNameToCreate(name: string): string | null {
  const trimmed = name.trim();
  return trimmed === "" ? null : trimmed;
}
