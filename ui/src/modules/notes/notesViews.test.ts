// The notes view rendered to HTML through the real workspace mirror and shell
// context: what the three columns show for a given store. Interaction (naming
// folders, menus, titles, the trash) is covered in the browser (e2e/tests/notes_*).
import { describe, expect, it } from "vitest";
import type { Folder, Note } from "../../bridge";
import type { Locale } from "../../shell/i18n/catalogue";
import { renderView } from "../../shell/testing/renderView";
import NotesModule from "./NotesModule.vue";

const all = (html: string, pattern: RegExp) => [...html.matchAll(pattern)].map((m) => m[1]);
/** Ids (of `attribute`) of the rows whose classes include "active". */
const activeIds = (html: string, attribute: string) =>
  [...html.matchAll(new RegExp(`class="([^"]*)" ${attribute}="([^"]+)"`, "g"))]
    .filter((m) => (m[1] ?? "").split(" ").includes("active"))
    .map((m) => m[2]);
/** The classes of the element whose classes include `name`. */
const classesOf = (html: string, name: string) =>
  (all(html, /class="([^"]*)"/g).find((classes) => (classes ?? "").split(" ").includes(name)) ?? "").split(" ").sort();

const folder = (id: string, name: string, deleted = false): Folder => ({ id, parentId: null, deleted, updatedAt: "", name });
const note = (id: string, fields: Partial<Note> = {}): Note => ({
  id,
  folderId: "work",
  deleted: false,
  updatedAt: "2026-03-05T12:00:00.000Z",
  title: id,
  document: { type: "doc", content: [{ type: "paragraph" }] },
  ...fields,
});

const folders = [folder("home", "Home"), folder("old", "Old", true), folder("work", "Work")];
const notes = [
  note("a"),
  note("b", { title: "" }),
  note("c", { folderId: "home" }),
  note("t1", { deleted: true }),
  note("t2", { deleted: true, folderId: "old" }),
];

async function render(store: Record<string, unknown>, locale: Locale = "en") {
  return renderView(NotesModule, { module: "notes" }, { locale, store: { folders, notes, ...store } });
}

describe("notes module", () => {
  it.each<[Locale, string[], string]>([
    ["en", ["All notes", "Home", "Work", "Trash"], "Untitled"],
    ["ru", ["Все заметки", "Home", "Work", "Корзина"], "Без названия"],
  ])("lists the live folders with their live-note counts and the trash with its count (%s)", async (locale, names, untitled) => {
    const html = await render({ selectedFolderId: null, selectedNoteId: "a" }, locale);
    expect(all(html, /class="folder-name"[^>]*>([^<]*)</g)).toEqual(names);
    expect(all(html, /class="folder-count"[^>]*>([^<]*)</g)).toEqual(["1", "2", "2"]);
    expect(all(html, /class="note-entry-title"[^>]*>([^<]*)</g)).toEqual(["a", untitled, "c"]);
  });

  it.each<[Locale, string]>([
    ["en", "3/5/2026"],
    ["ru", "05.03.2026"],
  ])("shows each note's date in the short numeric form of %s", async (locale, date) => {
    const html = await render({ selectedFolderId: "home", selectedNoteId: null }, locale);
    expect(all(html, /class="note-entry-date"[^>]*>([^<]*)</g)).toEqual([date]);
  });

  it("marks the selected folder and the open note, and opens the note's title and editor", async () => {
    const html = await render({ selectedFolderId: "work", selectedNoteId: "b" });
    expect(activeIds(html, "data-folder-id")).toEqual(["work"]);
    expect(classesOf(html, "all-notes")).not.toContain("active");
    expect(activeIds(html, "data-note-id")).toEqual(["b"]);
    expect(all(html, /data-note-id="([^"]+)"/g)).toEqual(["a", "b", "b"]);
    expect(html).toMatch(/<input value="" class="note-title-field"[^>]*placeholder="Untitled"/);
    expect(html).toContain('class="rich-text-editor note-editor"');
    expect(html).not.toContain("restore-button");
  });

  it("marks All notes when no folder is selected", async () => {
    const html = await render({ selectedFolderId: null, selectedNoteId: null });
    expect(classesOf(html, "all-notes")).toContain("active");
    expect(activeIds(html, "data-folder-id")).toEqual([]);
    expect(classesOf(html, "trash-row")).not.toContain("active");
  });

  it("without an open note shows the empty state with New note", async () => {
    const html = await render({ selectedFolderId: "work", selectedNoteId: null });
    expect(html).toMatch(/note-none"[^>]*><p class="note-none-text"[^>]*>Choose a note or create a new one<\/p><button[^>]*>New note<\/button>/);
  });

  it("an empty folder's list says to choose or create a note", async () => {
    const html = await render({ folders: [...folders, folder("empty", "Empty")], selectedFolderId: "empty", selectedNoteId: null });
    expect(html).toMatch(/class="notes-empty"[^>]*>Choose a note or create a new one</);
    expect(html).not.toContain("note-list");
  });

  it("a trashed note opens with Restore; a drawing opens in the drawing editor", async () => {
    const trashed = await render({ selectedFolderId: "work", selectedNoteId: "t1" });
    expect(trashed).toMatch(/class="button-secondary restore-button"[^>]*>\s*Restore\s*</);
    const drawing = note("d", { noteType: "drawing", title: "Sketch", document: { type: "drawing", version: 2, strokes: [], texts: [] } });
    const html = await render({ notes: [drawing], selectedFolderId: "work", selectedNoteId: "d" }, "ru");
    expect(html).toContain('class="drawing-editor note-editor drawing-note"');
    expect(html).toMatch(/class="drawing-hint"[^>]*>Рисуйте, перемещайте объекты, двигайте доску или добавляйте текст</);
    expect(html).not.toContain("rich-text-editor");
  });

  it("renders only the rows in view of a long list, and the list is as tall as all of them", async () => {
    const many = Array.from({ length: 5000 }, (_, i) => note(`n${i}`));
    const html = await render({ notes: many, selectedFolderId: null, selectedNoteId: null });
    const rows = all(html, /class="note-row[^"]*" data-note-id="([^"]+)"/g);
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(60);
    expect(rows[0]).toBe("n0");
    const after = Number(/padding-bottom:\s*(\d+)px/.exec(html)?.[1]);
    expect(after).toBe((5000 - rows.length) * 56);
  });
});
