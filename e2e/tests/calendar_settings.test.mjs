// The calendar's stored settings (tasks shown, tray open) survive a reload and
// are what `wendrix` keeps in settings.json; the Russian interface names
// months and weekdays in Russian; a task whose stored times are not times, or
// end before they start, never breaks the grid.
import assert from "node:assert/strict";
import { createCipheriv, randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { calendarItem, dayColumn, openCalendar, shownDays } from "../support/calendar_page.mjs";
import { eventually } from "../support/eventually.mjs";
import { runToEnd } from "../support/processes.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const inbox = "00000000-0000-4000-8000-000000000001";

// Writes a task row straight into the database, sealed as the store seals it,
// as another device's sync could leave it (the store refuses such times itself).
async function writeTaskRow(ws, id, payload) {
  const key = JSON.parse(readFileSync(join(ws.dataDir, "credentials.json"), "utf8"))["vault-key"];
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", Buffer.from(key, "base64url"), nonce);
  const sealed = Buffer.concat([cipher.update(JSON.stringify(payload), "utf8"), cipher.final(), cipher.getAuthTag()]);
  const row = `('task:${id}','${id}','task','${inbox}','${sealed.toString("base64url")}','${nonce.toString("base64url")}','${randomUUID()}','${new Date().toISOString()}',NULL,0,0)`;
  const run = await runToEnd("sqlite3", [join(ws.dataDir, "wendrix.db")], ws.wendrixEnv(), { input: `INSERT OR REPLACE INTO records VALUES ${row};\n` });
  assert.equal(run.status, 0, run.stderr);
}

test("tasks visibility and the tray's state are stored and survive a reload", async (t) => {
  let id;
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      id = (await w.call("createTask", { title: "Scheduled", sectionId: inbox, scheduledStart: new Date().toISOString(), scheduledHasTime: true })).id;
    },
  });
  const { page } = ws;
  await openCalendar(page);
  await calendarItem(page, id).waitFor();
  await page.locator(".tray-search").waitFor();

  await page.locator("input.tasks-tick").click();
  await calendarItem(page, id).waitFor({ state: "detached" });
  await page.locator(".tray-head").click();
  await page.locator(".tray-search").waitFor({ state: "detached" });
  await eventually(() => {
    const stored = ws.readSettings();
    assert.equal(stored["wendrix.calendar.tasks-visible"], "false");
    assert.equal(stored["wendrix.calendar.task-tray-open"], "false");
  });

  await page.reload();
  await openCalendar(page);
  // The stored settings arrive just after the module is shown.
  await eventually(async () => {
    assert.equal(await page.locator("input.tasks-tick").isChecked(), false);
    assert.equal(await page.locator(".tray-head").getAttribute("aria-expanded"), "false");
    assert.equal(await calendarItem(page, id).count(), 0);
  });

  await page.locator("input.tasks-tick").click();
  await calendarItem(page, id).waitFor();
  await eventually(() => assert.equal(ws.readSettings()["wendrix.calendar.tasks-visible"], "true"));
});

test("the Russian interface shows Russian month and weekday names", async (t) => {
  const ws = await useWorkspace(t, { settings: { "wendrix.locale": "ru" }, locale: "ru-RU" });
  const { page } = ws;
  await openCalendar(page);
  await page.locator('[data-view-option="month"]').click();
  const month = new Intl.DateTimeFormat("ru", { month: "long" }).format(new Date());
  const expected = month[0].toLocaleUpperCase("ru") + month.slice(1);
  const heading = (await page.locator(".calendar-heading").textContent()).trim();
  assert.ok(heading.startsWith(expected), `${heading} starts with ${expected}`);
  assert.equal(await page.locator(".month-weekday").first().textContent(), "ПН");
  assert.equal(await page.locator('[data-view-option="week"]').textContent().then((text) => text.trim()), "Неделя");
});

const dayColumnKey = (date) =>
  `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;

test("tasks with unreadable or backward times never break the grid", async (t) => {
  const today = new Date();
  const at = (hours) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), hours).toISOString();
  const ids = {};
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      ids.Fine = (await w.call("createTask", { title: "Fine", sectionId: inbox, scheduledStart: at(9), scheduledEnd: at(10), scheduledHasTime: true })).id;
      for (const [title, start, end] of [
        ["Not a time", "someday", null],
        ["Backward", at(12), at(10)],
      ]) {
        ids[title] = randomUUID();
        await writeTaskRow(w, ids[title], { title, completed: false, status: "new", order: 5, parentTaskId: null, scheduledStart: start, scheduledEnd: end, scheduledHasTime: true });
      }
    },
  });
  const { page } = ws;
  await openCalendar(page);
  const days = await shownDays(page);
  assert.equal(days.length, 7);
  await calendarItem(page, ids.Fine).waitFor();
  const backward = calendarItem(page, ids.Backward);
  await backward.waitFor();
  assert.match(await backward.locator(".item-time").textContent(), /^12:00–12:30$/);
  assert.equal(await page.locator(`[data-task-id="${ids["Not a time"]}"]`).count(), 0);
  // The grid still works: a click on an empty slot of today creates a task.
  const todayKey = days.find((key) => key === dayColumnKey(today));
  const slot = await dayColumn(page, todayKey).boundingBox();
  await page.mouse.click(slot.x + slot.width / 2, slot.y + 62 + 4 * 64 + 10);
  await page.locator("dialog[open]").waitFor();
});
