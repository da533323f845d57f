// The schedule button of a task card opens the scheduling dialog; in Moscow
// (UTC+3) a date-only schedule is stored as local midnight, which is the
// previous day in UTC, and reopens on the same local date. An end before the
// start becomes the start plus one hour. The card's label follows.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { card, openTasks, seedSection, selectSection, settledTask } from "../support/tasks_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

test("date-only and timed schedules from a card, in Moscow time", async (t) => {
  let work;
  const ws = await useWorkspace(t, {
    timezone: "Europe/Moscow",
    seed: async (w) => {
      work = await seedSection(w, "Work", []);
      const { id } = await w.call("createTask", {
        title: "Dentist",
        sectionId: work.sectionId,
        scheduledStart: "2025-03-10T06:00:00.000Z",
        scheduledEnd: "2025-03-10T07:00:00.000Z",
        scheduledHasTime: true,
      });
      work.ids.Dentist = id;
    },
  });
  const { page } = ws;
  const id = work.ids.Dentist;
  await openTasks(page);
  await selectSection(page, work.sectionId);
  const button = card(page, id).locator("> .task-card button.schedule-button");
  const dialog = page.locator("dialog[open]");
  const timeSwitch = dialog.locator("button.time-switch");
  assert.equal((await button.textContent()).trim(), "10.03 09:00");

  await button.click();
  await dialog.waitFor();
  assert.equal(await dialog.locator(".month-day.is-selected").getAttribute("data-date"), "2025-03-10");
  await timeSwitch.click();
  assert.equal(await timeSwitch.getAttribute("aria-checked"), "false");
  await dialog.locator('.month-day[data-date="2025-03-15"]').click();
  await dialog.locator("button.schedule-save").click();
  await dialog.waitFor({ state: "detached" });
  const dateOnly = await settledTask(ws, id, (task) => assert.equal(task.scheduledHasTime, false));
  assert.equal(dateOnly.scheduledStart, "2025-03-14T21:00:00.000Z");
  assert.equal(dateOnly.scheduledEnd, null);
  await eventually(async () => assert.equal((await button.textContent()).trim(), "15.03"));

  await button.click();
  await dialog.waitFor();
  assert.equal(await dialog.locator(".month-day.is-selected").getAttribute("data-date"), "2025-03-15");
  assert.equal(await timeSwitch.getAttribute("aria-checked"), "false");
  await ws.screenshot("tasks-schedule-dialog");
  await timeSwitch.click();
  await dialog.locator('[data-field="start"] input').fill("10:00");
  await dialog.locator('[data-field="end"] input').fill("09:00");
  await dialog.locator("button.schedule-save").click();
  await dialog.waitFor({ state: "detached" });
  const timed = await settledTask(ws, id, (task) => assert.equal(task.scheduledHasTime, true));
  assert.equal(timed.scheduledStart, "2025-03-15T07:00:00.000Z");
  assert.equal(timed.scheduledEnd, "2025-03-15T08:00:00.000Z", "an end before the start becomes start + 1 h");
  await eventually(async () => assert.equal((await button.textContent()).trim(), "15.03 10:00"));
});
