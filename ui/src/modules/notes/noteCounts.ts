// The numbers the folders column shows: live notes per folder and trashed
// notes of every folder. One pass over the notes list.
import type { Note } from "../../bridge/storeTypes";

export interface NoteCounts {
  /** Live notes by folder id; a folder with none is absent. */
  readonly liveByFolder: ReadonlyMap<string, number>;
  /** Trashed notes of all folders, folderless ones included. */
  readonly trash: number;
}

export function countNotes(notes: readonly Note[]): NoteCounts {
  const liveByFolder = new Map<string, number>();
  let trash = 0;
  for (const note of notes) {
    if (note.deleted) trash += 1;
    else if (note.folderId !== null) liveByFolder.set(note.folderId, (liveByFolder.get(note.folderId) ?? 0) + 1);
  }
  return { liveByFolder, trash };
}
