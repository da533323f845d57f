import { describe, expect, it } from "vitest";
import type { Note } from "../../bridge/storeTypes";
import { folderNameToCreate, takesStoredTitle, titleOnLeave, titleWithDocument } from "./noteTitle";

describe("titleOnLeave", () => {
  const cases: Array<[string, string, string, string, string | null]> = [
    ["unchanged title writes nothing", "Plan", "Plan", "Untitled", null],
    ["unchanged empty title writes nothing", "", "", "Untitled", null],
    ["an edited title is written as typed", "Plan B", "Plan", "Untitled", "Plan B"],
    ["a cleared title names the note in the interface language", "", "Plan", "Без названия", "Без названия"],
    ["spaces only count as cleared", "   ", "Plan", "Untitled", "Untitled"],
    ["a title with outer spaces is kept as typed", " Plan ", "Plan", "Untitled", " Plan "],
    ["the stored title of an untitled note", "Untitled", "", "Untitled", "Untitled"],
  ];

  it.each(cases)("%s", (_name, edited, stored, untitled, expected) => {
    expect(titleOnLeave(edited, stored, untitled)).toBe(expected);
  });
});

describe("titleWithDocument", () => {
  const cases: Array<[string, string, string]> = [
    ["Plan B", "Plan", "Plan B"],
    ["", "Plan", "Plan"],
    ["  ", "Plan", "Plan"],
    ["", "", ""],
  ];

  it.each(cases)("edited %j over stored %j saves %j", (edited, stored, expected) => {
    expect(titleWithDocument(edited, stored)).toBe(expected);
  });
});

describe("takesStoredTitle", () => {
  const note = (id: string, title: string): Note => ({
    id,
    folderId: null,
    deleted: false,
    updatedAt: "2026-12-16T10:00:00.000Z",
    title,
    document: null,
  });
  const a = note("a", "Plan");
  const cases: Array<[string, Note | null, Note | null, boolean, boolean]> = [
    ["another note opened", a, note("b", "Other"), true, true],
    ["the open note's title changed while typing", a, note("a", "Renamed elsewhere"), true, true],
    ["the same note reloaded while typing", a, note("a", "Plan"), true, false],
    ["the same note reloaded without the focus", a, note("a", "Plan"), false, true],
    ["the first note opened", null, a, true, true],
    ["the note closed", a, null, true, true],
  ];

  it.each(cases)("%s", (_name, previous, next, focused, expected) => {
    expect(takesStoredTitle(previous, next, focused)).toBe(expected);
  });
});

describe("folderNameToCreate", () => {
  const cases: Array<[string, string | null]> = [
    ["Work", "Work"],
    ["  Work  ", "Work"],
    ["", null],
    ["   ", null],
    ["\t", null],
  ];

  it.each(cases)("%j creates %j", (name, expected) => {
    expect(folderNameToCreate(name)).toBe(expected);
  });
});
