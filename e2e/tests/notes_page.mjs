// Driving and reading the notes view from a page, and reading notes and
// folders as stored (`wendrix state`). Rows carry data-folder-id and
// data-note-id; everything else is found by the classes the view shows.
import assert from "node:assert/strict";

import { eventually } from "../support/eventually.mjs";
import { waitForShell } from "../support/shell_page.mjs";

export async function openNotes(page) {
  await waitForShell(page);
  await page.locator("section.notes-module").waitFor();
}

export const folderRow = (page, id) => page.locator(`.folder-row[data-folder-id="${id}"]`);
export const noteRow = (page, id) => page.locator(`.note-row[data-note-id="${id}"]`);
export const titleField = (page) => page.locator(".note-title-field");
export const trashEntry = (page) => page.locator(".trash-row .folder-entry");
export const allNotesEntry = (page) => page.locator(".all-notes .folder-entry");
export const openMenus = (page) => page.locator(".menu-popup");

// The notes column's rows as shown: [{ id, title, date, active }].
export function shownNotes(page) {
  return page.locator(".note-list .note-row").evaluateAll((rows) =>
    rows.map((row) => ({
      id: row.dataset.noteId,
      title: row.querySelector(".note-entry-title").textContent.trim(),
      date: row.querySelector(".note-entry-date").textContent.trim(),
      active: row.classList.contains("active"),
    })),
  );
}

// The folders column's live folders as shown: [{ name, count, active }].
export function shownFolders(page) {
  return page.locator(".folder-list .folder-row[data-folder-id]").evaluateAll((rows) =>
    rows.map((row) => ({
      name: row.querySelector(".folder-name").textContent.trim(),
      count: Number(row.querySelector(".folder-count").textContent.trim()),
      active: row.classList.contains("active"),
    })),
  );
}

export async function trashCount(page) {
  return Number((await page.locator(".trash-row .folder-count").textContent()).trim());
}

// Folders and notes as stored on disk (`wendrix state`), with the selections
// of the served store the page works with (selections are not stored).
export async function stored(ws) {
  const [disk, served] = await Promise.all([ws.state(), ws.apiState()]);
  return { ...disk, selectedFolderId: served.selectedFolderId, selectedNoteId: served.selectedNoteId };
}

export async function storedNote(ws, id) {
  const note = (await ws.state()).notes.find((item) => item.id === id);
  assert.ok(note, `note ${id} is stored`);
  return note;
}

// Waits until the stored workspace passes `check` (assertions), then returns it.
export function settledState(ws, check) {
  return eventually(async () => {
    const state = await stored(ws);
    check(state);
    return state;
  });
}

// Counts the page's store calls of `operation` from now on.
export function countCalls(page, operation) {
  const seen = { count: 0 };
  page.on("request", (request) => {
    if (request.method() === "POST" && new URL(request.url()).pathname === `/api/call/${operation}`) seen.count += 1;
  });
  return seen;
}

// Opens the "···" menu of a row (hovering it first: the button shows on hover).
export async function openRowMenu(row) {
  await row.hover();
  await row.locator(".more-button").click();
}
