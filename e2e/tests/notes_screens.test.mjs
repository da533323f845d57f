// A long formatted note as people see it: every node the editor offers drawn in
// the text, the toolbar still in view while the text scrolls, in both themes,
// both languages and the narrow layout, and the trash with its Restore. Each
// view is saved as a screenshot in e2e/artifacts/.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { useWorkspace } from "../support/workspace.mjs";
import { noteRow, openNotes, trashEntry } from "./notes_page.mjs";

const text = (value, marks) => (marks ? { type: "text", text: value, marks } : { type: "text", text: value });
const paragraph = (...content) => ({ type: "paragraph", content });
const item = (value) => ({ type: "listItem", content: [paragraph(text(value))] });
const task = (value, checked) => ({ type: "taskItem", attrs: { checked }, content: [paragraph(text(value))] });

// One of every block, then enough paragraphs to scroll.
function longDocument() {
  const content = [
    { type: "heading", attrs: { level: 1 }, content: [text("Trip to the coast")] },
    paragraph(text("Book the "), text("train", [{ type: "bold" }]), text(" early; see "),
      text("the timetable", [{ type: "link", attrs: { href: "https://example.com/trains", target: "_blank", rel: "noopener noreferrer nofollow", class: null, title: null } }]),
      text(" and "), text("old plans", [{ type: "strike" }]), text(".")),
    { type: "heading", attrs: { level: 2 }, content: [text("Packing")] },
    { type: "taskList", content: [task("Tickets", true), task("Charger", false), task("Sun cream", false)] },
    { type: "bulletList", content: [item("Two shirts"), item("A book")] },
    { type: "orderedList", attrs: { start: 1, type: null }, content: [item("Leave at 7"), item("Change at Exeter")] },
    { type: "blockquote", content: [paragraph(text("The sea is the same everywhere, but the light is not."))] },
    { type: "codeBlock", attrs: { language: "sh" }, content: [text("rsync -a photos/ backup/")] },
    { type: "horizontalRule" },
  ];
  for (let i = 1; i <= 60; i += 1) content.push(paragraph(text(`Day ${i}: walked along the shore and wrote this line down.`)));
  return { type: "doc", content };
}

async function seedLongNote(ws) {
  const { id } = await ws.apiCall("createNote", { title: "Trip to the coast" });
  await ws.apiCall("updateNote", { id, title: "Trip to the coast", document: longDocument() });
  const gone = await ws.apiCall("createNote", { title: "Old list" });
  await ws.apiCall("moveToTrash", { id: gone.id });
  return { id, trashedId: gone.id };
}

async function checkLongNoteShown(page) {
  const body = page.locator(".rich-text-body");
  await eventually(async () => assert.equal(await body.locator("h1").first().textContent(), "Trip to the coast"));
  for (const selector of ["h2", "ul[data-type=taskList]", "ul:not([data-type])", "ol", "blockquote", "pre code", "hr", "a[href]", "s", "strong"]) {
    assert.equal(await body.locator(selector).count() > 0, true, `${selector} is drawn`);
  }
  // The text scrolls under a toolbar that stays in the window.
  const scrolls = await body.evaluate((el) => {
    const area = el.closest(".rich-text-scroll") ?? el.parentElement;
    return area.scrollHeight > area.clientHeight;
  });
  assert.equal(scrolls, true, "the long text scrolls");
  const toolbar = await page.locator(".rich-text-toolbar").boundingBox();
  const viewport = page.viewportSize();
  assert.ok(toolbar && toolbar.y + toolbar.height <= viewport.height, `toolbar ${JSON.stringify(toolbar)} in view`);
}

for (const { name, theme, locale, viewport } of [
  { name: "notes-long-dark-en", theme: "dark", locale: "en", viewport: { width: 1280, height: 800 } },
  { name: "notes-long-light-ru", theme: "light", locale: "ru", viewport: { width: 1280, height: 800 } },
  { name: "notes-long-narrow-dark-en", theme: "dark", locale: "en", viewport: { width: 700, height: 760 } },
]) {
  test(`a long note with every block, ${theme}, ${locale}, ${viewport.width} px; the trash`, async (t) => {
    const ws = await useWorkspace(t, {
      server: false,
      open: false,
      viewport,
      settings: { "wendrix.theme": theme, "wendrix.locale": locale },
    });
    const { id, trashedId } = await seedLongNote(ws);
    ws.page = await ws.openPage();
    const { page } = ws;
    if (viewport.width <= 720) {
      await page.locator('main.services-screen button.service-card[data-module="notes"]').click();
    }
    await openNotes(page);
    await noteRow(page, id).locator(".note-entry").click();
    await checkLongNoteShown(page);
    await ws.screenshot(name);

    await trashEntry(page).click();
    await noteRow(page, trashedId).locator(".note-entry").click();
    await page.locator(".restore-button").waitFor();
    await ws.screenshot(`${name}-trash`);
  });
}
