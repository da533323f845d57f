// The calendar against the real `wendrix serve`, in Moscow time: a tray task
// dragged onto Wednesday 10:00 is stored there with the default length; the
// click that ends a drag or a resize creates nothing; moving (to another day
// and within the day) and resizing store snapped times; a click on an empty
// slot creates a task at that time and opens its card; switching views keeps
// the anchor; a write that fails shows the error line and the task stays where
// it was.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";

import { calendarItem, dayColumn, instantIn, openCalendar, shownDays, slotPoint, storedTask, trayTask } from "../support/calendar_page.mjs";
import { eventually } from "../support/eventually.mjs";
import { drag } from "../support/tasks_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const zone = "Europe/Moscow";

test("drag from the tray, move, resize and click-to-create store snapped times", async (t) => {
  let trayId;
  const ws = await useWorkspace(t, {
    timezone: zone,
    seed: async (w) => {
      trayId = (await w.call("createTask", { title: "Write the report", sectionId: "00000000-0000-4000-8000-000000000001" })).id;
    },
  });
  const { page } = ws;
  await openCalendar(page);
  const days = await shownDays(page);
  assert.equal(days.length, 7);
  const [, , wednesday, thursday, friday] = days;
  const liveCount = async () => (await ws.apiState()).tasks.filter((task) => !task.deleted).length;
  const before = await liveCount();

  // The tray task, grabbed at its centre, lands with its top at 10:00.
  const item = trayTask(page, trayId);
  const box = await item.boundingBox();
  const grab = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const target = await slotPoint(dayColumn(page, wednesday), 3 * 60);
  await drag(page, grab, { x: target.x, y: target.y + box.height / 2 + 2 }, {
    during: async () => {
      assert.equal(await page.locator(".drag-ghost").getAttribute("data-target"), `time:${wednesday}`);
      assert.match(await page.locator(".drag-ghost .ghost-line").textContent(), /10:00–10:30$/);
      await ws.screenshot("calendar-drag-ghost");
    },
  });
  await storedTask(ws, trayId, (task) => {
    assert.equal(task.scheduledStart, instantIn(zone, wednesday, 10));
    assert.equal(task.scheduledEnd, instantIn(zone, wednesday, 10, 30));
    assert.equal(task.scheduledHasTime, true);
  });
  await calendarItem(page, trayId).waitFor();
  assert.equal(await liveCount(), before, "the click that ends the drag creates no task");

  // Move to Thursday 14:00 (grabbed 5 px below the item's top).
  const placed = await calendarItem(page, trayId).boundingBox();
  const thursdayAt = await slotPoint(dayColumn(page, thursday), 7 * 60);
  await drag(page, { x: placed.x + 10, y: placed.y + 5 }, { x: thursdayAt.x, y: thursdayAt.y + 5 + 3 });
  await storedTask(ws, trayId, (task) => {
    assert.equal(task.scheduledStart, instantIn(zone, thursday, 14));
    assert.equal(task.scheduledEnd, instantIn(zone, thursday, 14, 30));
  });
  assert.equal(await liveCount(), before);

  // Resize by the bottom edge: 66 px down snaps to one more hour.
  const moved = calendarItem(page, trayId);
  // The write is stored before the page redraws the item in its new place: grab the handle there.
  const column = await dayColumn(page, thursday).boundingBox();
  await eventually(async () => {
    const box = await moved.boundingBox();
    assert.ok(box && box.x >= column.x && box.x < column.x + column.width, "the item is drawn on Thursday");
  });
  // Drawn after the answer to the move, which came after any call the closing clicks made.
  assert.equal(await page.locator("dialog[open]").count(), 0, "the clicks that end the drags open no card");
  await moved.locator(".resize-handle").waitFor({ state: "attached" });
  const edge = await moved.locator(".resize-handle").boundingBox();
  const from = { x: edge.x + edge.width / 2, y: edge.y + edge.height / 2 };
  const short = (await moved.boundingBox()).height;
  await drag(page, from, { x: from.x, y: from.y + 66 });
  await storedTask(ws, trayId, (task) => {
    assert.equal(task.scheduledStart, instantIn(zone, thursday, 14));
    assert.equal(task.scheduledEnd, instantIn(zone, thursday, 15, 30));
  });
  await eventually(async () => assert.ok((await moved.boundingBox()).height > short + 40, "the item is drawn longer"));
  assert.equal(await page.locator("dialog[open]").count(), 0, "the click that ends a resize opens no card");
  assert.equal(await liveCount(), before, "the click that ends a resize creates no task");

  // Moved within its day: pressed on the item and released on an empty slot of the
  // same column, the release's click reaches the column, and still creates nothing.
  const longer = await moved.boundingBox();
  const earlierAt = await slotPoint(dayColumn(page, thursday), 4 * 60);
  await drag(page, { x: longer.x + 10, y: longer.y + 5 }, { x: earlierAt.x, y: earlierAt.y + 5 + 3 });
  await storedTask(ws, trayId, (task) => {
    assert.equal(task.scheduledStart, instantIn(zone, thursday, 11));
    assert.equal(task.scheduledEnd, instantIn(zone, thursday, 12, 30));
  });
  await eventually(async () => assert.ok((await moved.boundingBox()).y < longer.y - 100, "the item is drawn at 11:00"));
  assert.equal(await page.locator("dialog[open]").count(), 0, "the click that ends a move within the day opens no card");
  assert.equal(await liveCount(), before, "the click that ends a move within the day creates no task");

  // A click on an empty slot: a task at that time, its card open with the title focused.
  const empty = await slotPoint(dayColumn(page, friday), 9 * 60 + 20);
  await page.mouse.click(empty.x, empty.y);
  const card = page.locator("dialog[open]");
  await card.waitFor();
  const created = (await ws.apiState()).tasks.filter((task) => !task.deleted && task.id !== trayId);
  assert.equal(created.length, before, "one task more");
  const fresh = created.find((task) => task.title === "New task");
  assert.ok(fresh, "the new task is titled New task");
  assert.equal(fresh.scheduledStart, instantIn(zone, friday, 16, 15));
  assert.equal(fresh.scheduledEnd, instantIn(zone, friday, 16, 45));
  assert.equal(fresh.scheduledHasTime, true);
  assert.equal(await card.locator("textarea.card-title").evaluate((field) => field === document.activeElement), true);
  await page.keyboard.press("Escape");
  await card.waitFor({ state: "detached" });

  // Switching views keeps the anchor.
  const module = page.locator("section.calendar-module");
  const anchor = await module.getAttribute("data-anchor");
  for (const view of ["day", "month", "week"]) {
    await page.locator(`[data-view-option="${view}"]`).click();
    await page.locator(`section.calendar-module[data-view="${view}"]`).waitFor();
    assert.equal(await module.getAttribute("data-anchor"), anchor);
  }
  await ws.screenshot("calendar-week-after-gestures");
});

test("a move that cannot be written shows the error line and leaves the task where it was", async (t) => {
  let id;
  const ws = await useWorkspace(t, {
    timezone: zone,
    seed: async (w) => {
      id = (await w.call("createTask", { title: "Locked out", sectionId: "00000000-0000-4000-8000-000000000001" })).id;
    },
  });
  const { page } = ws;
  await openCalendar(page);
  const [monday, tuesday] = await shownDays(page);
  await ws.apiCall("updateTask", {
    id,
    patch: { scheduledStart: instantIn(zone, monday, 9), scheduledEnd: instantIn(zone, monday, 10), scheduledHasTime: true },
  });
  const item = calendarItem(page, id);
  await item.waitFor();
  const before = await item.boundingBox();

  // Another process holds the database's write lock past the store's busy wait.
  const locker = spawn("sqlite3", [join(ws.dataDir, "wendrix.db")], { env: ws.wendrixEnv(), stdio: ["pipe", "pipe", "pipe"] });
  t.after(() => locker.kill());
  // The SELECT answers once the lock is taken.
  const locked = new Promise((ok) => locker.stdout.once("data", ok));
  locker.stdin.write("BEGIN IMMEDIATE;\nSELECT 1;\n");
  await locked;

  const to = await slotPoint(dayColumn(page, tuesday), 4 * 60);
  await drag(page, { x: before.x + 10, y: before.y + 5 }, { x: to.x, y: to.y + 5 });
  const error = page.locator(".calendar-error");
  await error.waitFor({ timeout: 20000 });
  assert.notEqual((await error.textContent()).trim(), "");
  await ws.screenshot("calendar-write-failed");
  locker.stdin.end("ROLLBACK;\n.quit\n");
  await new Promise((ok) => locker.once("exit", ok));

  const task = (await ws.apiState()).tasks.find((entry) => entry.id === id);
  assert.equal(task.scheduledStart, instantIn(zone, monday, 9), "the stored start is unchanged");
  assert.deepEqual(await calendarItem(page, id).boundingBox(), before, "the item is drawn where it was");
  assert.equal(await dayColumn(page, tuesday).locator(`[data-task-id="${id}"]`).count(), 0);
});
