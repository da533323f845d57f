// The notes view's three columns at each window width (204/242 px, at most
// 900 px 160/210 px, at most 720 px 104/118 px), a long list that renders only
// the rows in view yet reaches every note, the dates in the interface
// language, and screenshots of both themes and the narrow layout.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { useWorkspace } from "../support/workspace.mjs";
import { noteRow, openNotes, shownNotes, titleField } from "./notes_page.mjs";

async function columnWidths(page) {
  return {
    folders: (await page.locator(".folders-column").boundingBox()).width,
    notes: (await page.locator(".notes-column").boundingBox()).width,
  };
}

// `count` notes titled "Note 1" … in the folder "Long", made through the served store.
async function seedNotes(ws, count) {
  const folderId = (await ws.apiCall("createFolder", { name: "Long" })).id;
  const ids = [];
  for (let i = 1; i <= count; i += 1) ids.push((await ws.apiCall("createNote", { folderId, title: `Note ${i}` })).id);
  return { folderId, ids };
}

test("the columns take their widths at 1280, 880 and 720 px; the narrow layout reaches the notes through the services screen", async (t) => {
  const ws = await useWorkspace(t, { server: false });
  const { page } = ws;
  await openNotes(page);
  assert.deepEqual(await columnWidths(page), { folders: 204, notes: 242 });
  await ws.screenshot("notes-dark-1280");

  await page.setViewportSize({ width: 880, height: 700 });
  await eventually(async () => assert.deepEqual(await columnWidths(page), { folders: 160, notes: 210 }));
  await ws.screenshot("notes-dark-880");

  const narrow = await ws.context.newPage();
  await narrow.setViewportSize({ width: 700, height: 760 });
  await narrow.goto(ws.pageUrl());
  await narrow.locator('main.services-screen button.service-card[data-module="notes"]').click();
  await narrow.locator("section.notes-module").waitFor();
  await eventually(async () => assert.deepEqual(await columnWidths(narrow), { folders: 104, notes: 118 }));
  // The title field and the editor keep the rest of the width.
  const editor = await narrow.locator(".note-editor-pane").boundingBox();
  assert.ok(editor.width >= 700 - 104 - 118 - 2, `editor ${editor.width} px wide`);
  await narrow.screenshot({ path: new URL("../artifacts/notes-narrow-700.png", import.meta.url).pathname });
});

test("a long list renders only the rows in view, scrolls to its last note, and dates follow the language; light theme", async (t) => {
  const ws = await useWorkspace(t, { server: false, open: false, settings: { "wendrix.theme": "light" } });
  const { ids } = await seedNotes(ws, 400);
  ws.page = await ws.openPage();
  const { page } = ws;
  await openNotes(page);
  await eventually(async () => assert.equal((await shownNotes(page))[0]?.title, "Note 400"));
  const rendered = await page.locator(".note-list .note-row").count();
  assert.ok(rendered > 5 && rendered < 60, `${rendered} rows rendered of 400`);
  await ws.screenshot("notes-light-long-list");

  // The scroll area is as tall as every row: the last note is reachable and opens.
  await page.locator(".note-list").evaluate((list) => (list.scrollTop = list.scrollHeight));
  await noteRow(page, ids[0]).waitFor();
  await noteRow(page, ids[0]).click();
  await eventually(async () => assert.equal(await titleField(page).inputValue(), "Note 1"));
  await eventually(async () => assert.equal((await shownNotes(page)).find((n) => n.id === ids[0]).active, true));
  await ws.screenshot("notes-light-long-list-end");

  // The last row's menu rises above it rather than being cut off by the list.
  await noteRow(page, ids[0]).hover();
  await noteRow(page, ids[0]).locator(".more-button").click();
  const [item, list] = await Promise.all([
    noteRow(page, ids[0]).locator(".menu-popup .menu-item").boundingBox(),
    page.locator(".note-list").boundingBox(),
  ]);
  assert.ok(item.y >= list.y && item.y + item.height <= list.y + list.height, JSON.stringify({ item, list }));
  await ws.screenshot("notes-light-last-row-menu");
  await page.keyboard.press("Escape");

  // Dates: today (UTC here) in the English short numeric form, then in Russian.
  const today = new Date();
  const english = `${today.getUTCMonth() + 1}/${today.getUTCDate()}/${today.getUTCFullYear()}`;
  assert.equal((await shownNotes(page))[0].date, english);
  await page.locator("#tab-settings").click();
  await page.locator("button.settings-row").first().click();
  await page.locator("#tab-notes").click();
  await openNotes(page);
  const pad = (n) => String(n).padStart(2, "0");
  const russian = `${pad(today.getUTCDate())}.${pad(today.getUTCMonth() + 1)}.${today.getUTCFullYear()}`;
  await eventually(async () => assert.equal((await shownNotes(page))[0].date, russian));
  await ws.screenshot("notes-light-russian");
});
