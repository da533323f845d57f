import { describe, expect, it } from "vitest";
import type { Note } from "../../bridge/storeTypes";
import { countNotes } from "./noteCounts";

const note = (id: string, folderId: string | null, deleted = false): Note => ({
  id,
  folderId,
  deleted,
  updatedAt: "2026-12-16T10:00:00.000Z",
  title: id,
  document: null,
});

describe("countNotes", () => {
  const cases: Array<[string, Note[], Record<string, number>, number]> = [
    ["no notes", [], {}, 0],
    ["live notes per folder", [note("a", "f1"), note("b", "f1"), note("c", "f2")], { f1: 2, f2: 1 }, 0],
    ["trashed notes count only in the trash", [note("a", "f1"), note("b", "f1", true)], { f1: 1 }, 1],
    ["the trash covers every folder and folderless notes", [note("a", "f1", true), note("b", "f2", true), note("c", null, true)], {}, 3],
    ["a live note without a folder counts nowhere", [note("a", null)], {}, 0],
  ];

  it.each(cases)("%s", (_name, notes, live, trash) => {
    const counts = countNotes(notes);
    expect(Object.fromEntries(counts.liveByFolder)).toEqual(live);
    expect(counts.trash).toBe(trash);
  });
});
