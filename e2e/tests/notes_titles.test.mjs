// The open note's title field and the new-note buttons, checked as stored:
// Enter and leaving the field save, a cleared title names the note "Untitled"
// in the interface language, "×" saves once and closes the note, and in a
// Russian interface "New note" is titled "Untitled" while "New drawing" gets
// the Russian untitled-drawing title. Drawings open in the drawing editor.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { useWorkspace } from "../support/workspace.mjs";
import { countCalls, noteRow, openNotes, settledState, shownNotes, stored, storedNote, titleField } from "./notes_page.mjs";

const selectedNote = (state) => state.notes.find((n) => n.id === state.selectedNoteId);

test("the title saves on Enter and on leaving the field; cleared it becomes \"Untitled\"; \"×\" saves once and closes", async (t) => {
  const ws = await useWorkspace(t, { server: false });
  const { page } = ws;
  await openNotes(page);
  const welcome = selectedNote(await stored(ws));
  assert.equal(welcome.title, "Welcome to Wendrix");
  await eventually(async () => assert.equal(await titleField(page).inputValue(), "Welcome to Wendrix"));
  const writes = countCalls(page, "updateNote");

  await titleField(page).fill("Plans for the week");
  await titleField(page).press("Enter");
  await settledState(ws, (state) => assert.equal(selectedNote(state).title, "Plans for the week"));
  assert.equal(await titleField(page).evaluate((input) => input === document.activeElement), false, "Enter leaves the field");
  await eventually(async () => assert.equal((await shownNotes(page))[0].title, "Plans for the week"));
  assert.equal(writes.count, 1);

  // Leaving without a change writes nothing.
  await titleField(page).click();
  await page.locator(".notes-header .notes-title").click();
  // Cleared and left (a press elsewhere): named "Untitled".
  await titleField(page).fill("");
  await page.locator(".notes-header .notes-title").click();
  await settledState(ws, (state) => assert.equal(selectedNote(state).title, "Untitled"));
  await eventually(async () => assert.equal(await titleField(page).inputValue(), "Untitled"));
  assert.equal(writes.count, 2);

  // "×" with an edited title: one write, then no open note and the empty state.
  await titleField(page).fill("Closed with the cross");
  await page.locator(".close-note").click();
  await settledState(ws, (state) => {
    assert.equal(state.notes.find((n) => n.id === welcome.id).title, "Closed with the cross");
    assert.equal(state.selectedNoteId, null);
  });
  await page.locator(".note-none").waitFor();
  assert.equal(await page.locator(".note-none-text").textContent(), "Choose a note or create a new one");
  assert.equal((await storedNote(ws, welcome.id)).title, "Closed with the cross");

  // The empty state's "New note" creates and opens a note titled "Untitled".
  await page.locator(".note-none .button-secondary").click();
  const created = await settledState(ws, (state) => {
    assert.equal(state.notes.filter((n) => !n.deleted).length, 2);
    assert.notEqual(state.selectedNoteId, null);
  });
  // The page sends its calls in order: a second save of the closed note would have gone before this one.
  assert.equal(writes.count, 3, "the cross saved the title once");
  const fresh = selectedNote(created);
  assert.equal(fresh.title, "Untitled");
  assert.equal(fresh.noteType, undefined);
  await eventually(async () => assert.equal(await titleField(page).inputValue(), "Untitled"));
  await eventually(async () => assert.equal((await shownNotes(page)).find((n) => n.id === fresh.id).active, true));
});

test("in Russian: \"New note\" is titled \"Untitled\", \"New drawing\" in Russian and opens in the drawing editor; a cleared title becomes \"Без названия\"", async (t) => {
  const ws = await useWorkspace(t, { server: false, settings: { "wendrix.locale": "ru" } });
  const { page } = ws;
  await openNotes(page);
  assert.equal(await page.locator(".new-note").getAttribute("aria-label"), "Новая заметка");
  assert.equal(await page.locator(".new-drawing").getAttribute("aria-label"), "Новый рисунок");

  const welcomeId = (await stored(ws)).selectedNoteId;
  await page.locator(".new-note").click();
  // The note is written, then selected: wait for both.
  const withNote = await settledState(ws, (state) => {
    assert.equal(state.notes.length, 2);
    assert.notEqual(state.selectedNoteId, welcomeId);
  });
  const note = selectedNote(withNote);
  assert.equal(note.title, "Untitled");
  assert.equal(note.noteType, undefined);
  assert.equal(note.folderId, withNote.selectedFolderId, "in the selected folder");
  await eventually(async () => assert.equal(await titleField(page).inputValue(), "Untitled"));

  await page.locator(".new-drawing").click();
  const withDrawing = await settledState(ws, (state) => {
    assert.equal(state.notes.length, 3);
    assert.ok(![welcomeId, note.id].includes(state.selectedNoteId));
  });
  const drawing = selectedNote(withDrawing);
  assert.equal(drawing.title, "Рисунок без названия");
  assert.equal(drawing.noteType, "drawing");
  assert.deepEqual(drawing.document, { type: "drawing", version: 2, strokes: [], texts: [] });
  await page.locator(".drawing-editor .drawing-hint").waitFor();
  assert.equal(
    await page.locator(".drawing-editor .drawing-hint").textContent(),
    "Рисуйте, перемещайте объекты, двигайте доску или добавляйте текст",
  );
  assert.equal(await page.locator(".note-editor-pane .rich-text-editor").count(), 0, "no rich-text editor for a drawing");

  // Dates in the Russian short numeric form.
  const rows = await shownNotes(page);
  assert.match(rows[0].date, /^\d\d\.\d\d\.\d{4}$/);

  // A cleared title becomes "Без названия".
  await titleField(page).fill("");
  await titleField(page).press("Enter");
  await settledState(ws, (state) => assert.equal(state.notes.find((n) => n.id === drawing.id).title, "Без названия"));
  await eventually(async () => assert.equal((await shownNotes(page))[0].title, "Без названия"));
  await ws.screenshot("notes-russian-drawing");

  // The rich-text note opens with the editor again.
  await noteRow(page, note.id).click();
  await page.locator(".note-editor-pane .rich-text-editor").waitFor();
});

test("a write of the open note by another process keeps the title being typed, unless it renamed the note", async (t) => {
  const ws = await useWorkspace(t, { server: false });
  const { page } = ws;
  await openNotes(page);
  const welcome = selectedNote(await stored(ws));
  await eventually(async () => assert.equal(await titleField(page).inputValue(), "Welcome to Wendrix"));
  const paragraph = (text) => ({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });

  // Typing, not yet left: another process saves the note's document under its stored title.
  await titleField(page).fill("Half-typed tit");
  await ws.call("updateNote", { id: welcome.id, title: "Welcome to Wendrix", document: paragraph("from elsewhere") });
  // The served store looks for other processes' commits every 300 ms, then tells the page.
  await eventually(async () =>
    assert.deepEqual((await ws.apiState()).notes.find((n) => n.id === welcome.id).document, paragraph("from elsewhere")));
  await page.locator(".note-editor-pane .ProseMirror", { hasText: "from elsewhere" }).waitFor();
  assert.equal(await titleField(page).inputValue(), "Half-typed tit", "the typing survived the reload");
  await titleField(page).press("End");
  await page.keyboard.type("le");
  await titleField(page).press("Enter");
  await settledState(ws, (state) => {
    const note = state.notes.find((n) => n.id === welcome.id);
    assert.equal(note.title, "Half-typed title");
    assert.deepEqual(note.document, paragraph("from elsewhere"), "the title was saved with the document as stored");
  });

  // Typing again: this time the other process renames the note, and its name wins.
  await titleField(page).fill("Lost words");
  await ws.call("updateNote", { id: welcome.id, title: "Renamed elsewhere", document: paragraph("from elsewhere") });
  await eventually(async () => assert.equal(await titleField(page).inputValue(), "Renamed elsewhere"));
});
