// Driving the calendar module from a page: day columns and month cells carry
// data-zone and data-date (the marks the drop rule reads), items data-task-id.
import assert from "node:assert/strict";

import { eventually } from "./eventually.mjs";
import { waitForShell } from "./shell_page.mjs";

export const hourPx = 64;
export const headerPx = 62;

export async function openCalendar(page) {
  await waitForShell(page);
  // A narrow window starts on the services screen instead of the tab bar.
  const card = page.locator("button.service-card[data-module=calendar]");
  await (await card.count() ? card : page.locator("#tab-calendar")).click();
  await page.locator("section.calendar-module").waitFor();
}

export const dayColumn = (page, key) => page.locator(`[data-zone="time"][data-date="${key}"]`);
export const monthCell = (page, key) => page.locator(`[data-zone="month"][data-date="${key}"]`);
export const calendarItem = (page, id) => page.locator(`.calendar-scroll [data-task-id="${id}"]`);
export const trayTask = (page, id) => page.locator(`.tray-list [data-task-id="${id}"]`);

// The window point of `minutes` after 07:00 in a day column (its left third).
export async function slotPoint(column, minutes) {
  const box = await column.boundingBox();
  assert.ok(box, "the column is on screen");
  return { x: box.x + box.width / 3, y: box.y + headerPx + (minutes / 60) * hourPx };
}

// The date keys of the shown day columns.
export function shownDays(page) {
  return page.locator('[data-zone="time"]').evaluateAll((columns) => columns.map((column) => column.dataset.date));
}

// Waits until the stored task (as `wendrix serve` reports it) passes `check`.
export function storedTask(ws, id, check) {
  return eventually(async () => {
    const task = (await ws.apiState()).tasks.find((item) => item.id === id);
    assert.ok(task, `task ${id} exists`);
    check(task);
    return task;
  });
}

// The UTC text of a local wall-clock time in `zone` on the date key.
export function instantIn(zone, key, hours, minutes = 0) {
  const [year, month, day] = key.split("-").map(Number);
  const guess = Date.UTC(year, month - 1, day, hours, minutes);
  const offset = (at) => {
    const parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }).formatToParts(at);
    const get = (type) => Number(parts.find((part) => part.type === type).value);
    return Date.UTC(get("year"), get("month") - 1, get("day"), get("hour"), get("minute")) - at.getTime();
  };
  return new Date(guess - offset(new Date(guess))).toISOString();
}
