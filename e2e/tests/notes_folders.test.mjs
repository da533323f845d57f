// Folders and the trash in the notes view: naming a folder in place (Enter,
// leaving the field, Escape, spaces only), counts of live and trashed notes,
// item menus (one open at a time, a press elsewhere closes them), Delete on a
// folder or a note, and Restore. Every change is checked as stored.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { useWorkspace } from "../support/workspace.mjs";
import {
  allNotesEntry,
  folderRow,
  noteRow,
  openMenus,
  openNotes,
  openRowMenu,
  settledState,
  shownFolders,
  shownNotes,
  titleField,
  trashCount,
  trashEntry,
  stored,
} from "./notes_page.mjs";

const liveFolderNames = (state) => state.folders.filter((f) => !f.deleted).map((f) => f.name).sort();

test("a folder is named in place: Enter and leaving the field create it, spaces only and Escape create nothing", async (t) => {
  const ws = await useWorkspace(t);
  const { page } = ws;
  await openNotes(page);
  const plus = page.locator(".folders-column .new-folder");
  const field = page.locator(".folder-name-field");
  assert.deepEqual(liveFolderNames(await stored(ws)), ["Personal"]);

  await plus.click();
  await assert.doesNotReject(field.waitFor());
  assert.equal(await field.evaluate((input) => input === document.activeElement), true, "the name field has the focus");
  await field.fill("Work");
  await field.press("Enter");
  await field.waitFor({ state: "detached" });
  // Written, then selected: wait for both.
  const afterEnter = await settledState(ws, (state) => {
    assert.deepEqual(liveFolderNames(state), ["Personal", "Work"]);
    assert.equal(state.selectedFolderId, state.folders.find((f) => f.name === "Work").id, "the new folder is selected");
  });
  const work = afterEnter.folders.find((f) => f.name === "Work");
  await eventually(async () => assert.equal(await folderRow(page, work.id).getAttribute("class").then((c) => c.includes("active")), true));

  // Leaving the field (a press on the notes column) finishes with the trimmed name.
  await plus.click();
  await field.fill("  Home  ");
  await page.locator(".notes-header .notes-title").click();
  await field.waitFor({ state: "detached" });
  await settledState(ws, (state) => assert.deepEqual(liveFolderNames(state), ["Home", "Personal", "Work"]));

  // Spaces only, then Escape: nothing is created and the field goes away.
  await plus.click();
  await field.fill("   ");
  await field.press("Enter");
  await field.waitFor({ state: "detached" });
  await plus.click();
  await field.fill("Never");
  await field.press("Escape");
  await field.waitFor({ state: "detached" });
  // A later write (a new note) is stored after anything the page sent before it.
  await page.locator(".new-note").click();
  await settledState(ws, (state) => assert.equal(state.notes.filter((n) => !n.deleted).length, 2));
  assert.deepEqual(liveFolderNames(await stored(ws)), ["Home", "Personal", "Work"]);
  assert.deepEqual((await shownFolders(page)).map((f) => f.name), ["Home", "Personal", "Work"]);
});

test("folder counts, menus that close on a press elsewhere, and Delete on a folder and a note; the trash restores", async (t) => {
  let ids;
  // No server: a sync after each write would reload the lists, and a load
  // turns "All notes" back into the first live folder.
  const ws = await useWorkspace(t, {
    server: false,
    seed: async (w) => {
      const work = (await w.call("createFolder", { name: "Work" })).id;
      const home = (await w.call("createFolder", { name: "Home" })).id;
      const a = (await w.call("createNote", { folderId: work, title: "Alpha" })).id;
      const b = (await w.call("createNote", { folderId: work, title: "Beta" })).id;
      const c = (await w.call("createNote", { folderId: work, title: "Gamma" })).id;
      const h = (await w.call("createNote", { folderId: home, title: "Shopping" })).id;
      await w.call("moveToTrash", { id: c });
      ids = { work, home, a, b, c, h };
    },
  });
  const { page } = ws;
  await openNotes(page);
  const before = await stored(ws);

  // Live notes per folder; the trash counts trashed notes of every folder.
  const counts = Object.fromEntries((await shownFolders(page)).map((f) => [f.name, f.count]));
  assert.deepEqual(counts, { Home: 1, Personal: 1, Work: 2 });
  assert.equal(await trashCount(page), 1);

  // One menu at a time; a press elsewhere closes it and deletes nothing.
  await openRowMenu(folderRow(page, ids.work));
  assert.equal(await openMenus(page).count(), 1);
  await openRowMenu(folderRow(page, ids.home));
  assert.equal(await openMenus(page).count(), 1, "opening a second menu closes the first");
  assert.equal(await folderRow(page, ids.home).locator(".menu-popup").count(), 1);
  await page.locator(".note-editor-pane").click({ position: { x: 300, y: 300 } });
  await openMenus(page).waitFor({ state: "detached" });
  // "···" again closes its own menu.
  await openRowMenu(folderRow(page, ids.work));
  await folderRow(page, ids.work).locator(".more-button").click();
  await openMenus(page).waitFor({ state: "detached" });
  const untouched = await stored(ws);
  assert.deepEqual(untouched.folders, before.folders);
  assert.deepEqual(untouched.notes.map((n) => [n.id, n.deleted]), before.notes.map((n) => [n.id, n.deleted]));

  // Delete on the folder: its live notes go to the trash, the folder leaves the column.
  await openRowMenu(folderRow(page, ids.work));
  await page.locator(".menu-popup .menu-item", { hasText: "Delete" }).click();
  await settledState(ws, (state) => {
    const byId = Object.fromEntries(state.notes.map((n) => [n.id, n]));
    assert.equal(state.folders.find((f) => f.id === ids.work).deleted, true);
    assert.deepEqual([byId[ids.a].deleted, byId[ids.b].deleted, byId[ids.c].deleted, byId[ids.h].deleted], [true, true, true, false]);
  });
  await folderRow(page, ids.work).waitFor({ state: "detached" });
  await eventually(async () => assert.equal(await trashCount(page), 3));

  // Delete on a note moves it to the trash.
  await allNotesEntry(page).click();
  await noteRow(page, ids.h).waitFor();
  await openRowMenu(noteRow(page, ids.h));
  await page.locator(".menu-popup .menu-item", { hasText: "Delete" }).click();
  await settledState(ws, (state) => assert.equal(state.notes.find((n) => n.id === ids.h).deleted, true));
  await noteRow(page, ids.h).waitFor({ state: "detached" });
  await eventually(async () => assert.equal(await trashCount(page), 4));

  // The trash lists them, without "···" and without the new-note buttons.
  await trashEntry(page).click();
  await eventually(async () => assert.equal(await page.locator(".notes-title").textContent(), "Trash"));
  const trashed = await shownNotes(page);
  assert.deepEqual(trashed.map((n) => n.title).sort(), ["Alpha", "Beta", "Gamma", "Shopping"]);
  assert.equal(await page.locator(".note-list .more-button").count(), 0);
  assert.equal(await page.locator(".new-note, .new-drawing").count(), 0);
  await ws.screenshot("notes-trash");

  // A trashed note opens and can be edited: it stays in the trash.
  await noteRow(page, ids.a).click();
  await eventually(async () => assert.equal(await titleField(page).inputValue(), "Alpha"));
  await titleField(page).fill("Alpha, edited in the trash");
  await titleField(page).press("Enter");
  await settledState(ws, (state) => {
    const a = state.notes.find((n) => n.id === ids.a);
    assert.deepEqual([a.title, a.deleted], ["Alpha, edited in the trash", true]);
  });

  // Restore brings it back: live, out of the trash list, listed under "All notes".
  await page.locator(".restore-button").click();
  await settledState(ws, (state) => assert.equal(state.notes.find((n) => n.id === ids.a).deleted, false));
  await noteRow(page, ids.a).waitFor({ state: "detached" });
  await eventually(async () => assert.equal(await trashCount(page), 3));
  assert.equal(await page.locator(".restore-button").count(), 0, "a live note has no Restore");
  await allNotesEntry(page).click();
  await noteRow(page, ids.a).waitFor();
});
