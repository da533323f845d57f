// Google calendars against the real `wendrix serve` and a `wendrix-server --dev`
// with its demonstration account: connecting it from the settings opens the
// server's own connection page; a selected calendar's events appear in the week
// view in the calendar's colour; moving and resizing an event, editing it in
// its card, and recolouring a calendar and an event are stored on the server;
// the month grid lists the events too; disconnecting removes the account. With
// the server gone, the cached events stay on show and a change that cannot
// reach the server says why; with nothing cached, the error line says why.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { dayColumn, openCalendar, shownDays, slotPoint } from "../support/calendar_page.mjs";
import { eventually } from "../support/eventually.mjs";
import { runToEnd } from "../support/processes.mjs";
import { openSettings } from "../support/shell_page.mjs";
import { drag } from "../support/tasks_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const email = "calendar-owner@example.com";
const workColor = "rgb(59, 110, 168)"; // #3b6ea8, the demo's Work calendar

async function signedInWorkspace(t, options = {}) {
  return useWorkspace(t, {
    ...options,
    seed: async (seeding) => {
      const login = await seeding.runCli(["login", email, "--use-debug-code"]);
      assert.equal(login.status, 0, login.stderr);
    },
  });
}

// The server's events of the shown week, as `wendrix serve` asks it.
async function serverEvents(ws, days) {
  const [first] = days;
  const after = new Date(Date.parse(`${days.at(-1)}T00:00:00.000Z`) + 86400000).toISOString();
  return (await ws.apiCall("fetchGoogleEvents", { timeMin: `${first}T00:00:00.000Z`, timeMax: after })).events;
}

const eventItem = (page, title) => page.locator(".calendar-scroll .google-item", { hasText: title });
const background = (locator) => locator.evaluate((element) => getComputedStyle(element).backgroundColor);
// The colour maps `wendrix` keeps for its users in its own database.
async function storedColors(ws) {
  const run = await runToEnd("sqlite3", [join(ws.dataDir, "wendrix.db"), "SELECT value FROM calendarColors"], ws.wendrixEnv());
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));
}
const sameInstant = (a, b) => assert.equal(new Date(a).toISOString(), new Date(b).toISOString());

test("the demo account: connect, select, move, resize, edit, recolour and disconnect", async (t) => {
  const ws = await signedInWorkspace(t);
  const { page } = ws;

  await openSettings(page);
  const card = page.locator("section.google-card");
  await card.locator(".google-sign-in").waitFor({ state: "detached" });
  const connect = card.locator("button.google-connect");
  assert.equal((await connect.textContent()).trim(), "Connect Google Calendar");
  // The connection page opens outside the page and completes at once; the card polls until the account is there.
  const [popup] = await Promise.all([page.context().waitForEvent("page"), connect.click()]);
  await popup.waitForLoadState();
  assert.match(await popup.locator("body").textContent(), /Demo calendars connected/);
  await popup.close();
  const account = card.locator(".google-account");
  await account.waitFor();
  assert.equal((await account.locator(".account-email").textContent()).trim(), "Demo calendars (not Google)");
  assert.equal((await account.locator("[data-demo]").textContent()).trim(), "Demo account of the development server, not Google");
  assert.equal((await account.locator(".account-count").textContent()).trim(), "0 calendars");
  assert.equal((await connect.textContent()).trim(), "Add account");

  // Select the Work calendar: stored on the server.
  const work = account.locator(".google-calendar", { hasText: "Demo: Work" });
  const workId = Number(await work.getAttribute("data-calendar-id"));
  await work.locator("input.calendar-select").check();
  await eventually(async () => {
    const status = await ws.apiCall("fetchGoogleStatus");
    assert.equal(status.accounts[0].calendars.find((calendar) => calendar.id === workId).selected, true);
  });
  await eventually(async () => assert.equal((await account.locator(".account-count").textContent()).trim(), "1 calendars"));
  assert.equal(await account.locator(".google-calendar", { hasText: "Holidays" }).locator(".calendar-readonly").count(), 1);
  await ws.screenshot("google-settings-card");

  // The week view shows the Work calendar's events in its colour beside the tasks.
  await ws.apiCall("createTask", { title: "Prepare slides", scheduledStart: new Date(Date.now()).toISOString().slice(0, 11) + "13:30:00.000Z", scheduledHasTime: true });
  await openCalendar(page);
  const days = await shownDays(page);
  const [, tuesday, wednesday] = days;
  const review = eventItem(page, "Design review");
  await review.waitFor();
  assert.equal(await review.evaluate((element) => element.closest("[data-zone]").dataset.date), tuesday);
  assert.equal(await background(review), workColor);
  assert.equal(await eventItem(page, "Stand-up").count(), 5);
  assert.equal(await eventItem(page, "Dinner with Sam").count(), 0, "the unselected calendar is not shown");
  const listed = page.locator(`.calendar-list [data-calendar-id="${workId}"]`);
  assert.equal(await listed.locator(".color-swatch").getAttribute("data-color"), "#3b6ea8");
  await ws.screenshot("google-week-view");

  // Unticking the calendar in the list hides its events here only.
  await listed.locator("input.list-tick").uncheck();
  await review.waitFor({ state: "detached" });
  await listed.locator("input.list-tick").check();
  await review.waitFor();

  // Move: grabbed near its top, dropped on Wednesday 10:00; it keeps its hour.
  const id = Number(await review.getAttribute("data-event-id"));
  const box = await review.boundingBox();
  const target = await slotPoint(dayColumn(page, wednesday), 3 * 60);
  await drag(page, { x: box.x + 10, y: box.y + 5 }, { x: target.x, y: target.y + 5 + 2 });
  await eventually(async () => {
    const stored = (await serverEvents(ws, days)).find((event) => event.id === id);
    sameInstant(stored.start, `${wednesday}T10:00:00.000Z`);
    sameInstant(stored.end, `${wednesday}T11:00:00.000Z`);
  });
  await eventually(async () => assert.equal(await review.evaluate((element) => element.closest("[data-zone]").dataset.date), wednesday));

  // Resize by the bottom edge: 66 px down is one more hour.
  const edge = await review.locator(".resize-handle").boundingBox();
  const from = { x: edge.x + edge.width / 2, y: edge.y + edge.height / 2 };
  await drag(page, from, { x: from.x, y: from.y + 66 });
  await eventually(async () => {
    const stored = (await serverEvents(ws, days)).find((event) => event.id === id);
    sameInstant(stored.start, `${wednesday}T10:00:00.000Z`);
    sameInstant(stored.end, `${wednesday}T12:00:00.000Z`);
  });

  // Recolour the calendar from the list: its events follow, and the server keeps it.
  await listed.locator(".color-swatch").click();
  await page.locator('.color-popover [data-color="#8e3b67"]').click();
  await eventually(async () => assert.equal(await background(review), "rgb(142, 59, 103)"));
  await eventually(async () => {
    const status = await ws.apiCall("fetchGoogleStatus");
    assert.equal(status.accounts[0].calendars.find((calendar) => calendar.id === workId).color, "#8e3b67");
  });
  await eventually(async () => assert.equal((await storedColors(ws))[0]?.calendars[String(workId)], "#8e3b67"));

  // Recolour one event: its own colour, with dark text on the light yellow.
  await review.hover();
  await review.locator(".item-tools .color-swatch").click();
  await page.locator('.color-popover [data-color="#c4a035"]').click();
  await eventually(async () => assert.equal(await background(review), "rgb(196, 160, 53)"));
  assert.equal(await review.evaluate((element) => getComputedStyle(element).color), "rgb(27, 25, 22)");
  await eventually(async () => {
    const stored = (await serverEvents(ws, days)).find((event) => event.id === id);
    assert.equal(stored.color_override, "#c4a035");
  });
  const googleId = (await serverEvents(ws, days)).find((event) => event.id === id).google_event_id;
  await eventually(async () => assert.equal((await storedColors(ws))[0]?.events[googleId], "#c4a035"));
  assert.equal(await background(eventItem(page, "Stand-up").first()), "rgb(142, 59, 103)", "the other events keep the calendar's colour");

  // A click opens the event's card; a changed location is stored on the server.
  await page.mouse.move(0, 0);
  const reviewBox = await review.boundingBox();
  await page.mouse.click(reviewBox.x + 8, reviewBox.y + reviewBox.height / 2);
  const dialog = page.locator("dialog[open].google-event-card");
  await dialog.waitFor();
  assert.equal(await dialog.locator("textarea.card-title").inputValue(), "Design review");
  assert.equal(await dialog.locator(".card-location").inputValue(), "Room 4");
  await dialog.locator(".card-location").fill("Room 7");
  await dialog.locator(".card-description").click();
  await eventually(async () => {
    const stored = (await serverEvents(ws, days)).find((event) => event.id === id);
    assert.equal(stored.location, "Room 7");
  });
  await ws.screenshot("google-event-card");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // The month grid lists the events after the day's tasks, each with its swatch; a click opens the card.
  await page.locator('[data-view-option="month"]').click();
  const monthReview = page.locator(`.month-grid [data-event-id="${id}"]`);
  await monthReview.waitFor();
  assert.equal(await monthReview.evaluate((element) => element.closest("[data-zone]").dataset.date), wednesday);
  assert.equal(await background(monthReview), "rgb(196, 160, 53)");
  assert.equal(await monthReview.locator(".color-swatch").count(), 1);
  await monthReview.locator(".month-item-title").click();
  await dialog.waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // Disconnect: asked first, then the account is gone from the card and the server.
  await openSettings(page);
  await card.locator("button.account-disconnect").click();
  const confirm = page.locator("dialog[open].disconnect-confirm");
  await confirm.waitFor();
  assert.match(await confirm.locator(".confirm-note").textContent(), /Disconnect this Google account\?\s*Demo calendars \(not Google\)/);
  await confirm.locator("button.confirm-accept").click();
  await account.waitFor({ state: "detached" });
  assert.equal((await connect.textContent()).trim(), "Connect Google Calendar");
  assert.deepEqual((await ws.apiCall("fetchGoogleStatus")).accounts, []);
});

test("with the server gone, cached events stay on show and a move says why it failed", async (t) => {
  const ws = await signedInWorkspace(t);
  const { page } = ws;
  // Connected and selected through `wendrix serve`, as another window would.
  const { authorization_url: address } = await ws.apiCall("startGoogleConnect");
  const connected = await fetch(address);
  assert.equal(connected.status, 200);
  const status = await ws.apiCall("fetchGoogleStatus");
  const work = status.accounts[0].calendars.find((calendar) => calendar.summary === "Demo: Work");
  await ws.apiCall("setGoogleCalendarSelected", { id: work.id, selected: true });

  await openCalendar(page);
  const review = eventItem(page, "Design review");
  await review.waitFor();
  const day = await review.evaluate((element) => element.closest("[data-zone]").dataset.date);

  const stopped = await ws.server.stop();
  assert.equal(stopped.code, 0, ws.serverOutput());
  await page.reload();
  await openCalendar(page);
  // The cached copy stands in for the server: the events and the list are there.
  await review.waitFor();
  assert.equal(await background(review), workColor);
  assert.equal(await page.locator(`.calendar-list [data-calendar-id="${work.id}"]`).count(), 1);

  const days = await shownDays(page);
  const other = days.find((key) => key !== day);
  const box = await review.boundingBox();
  const target = await slotPoint(dayColumn(page, other), 3 * 60);
  await drag(page, { x: box.x + 10, y: box.y + 5 }, { x: target.x, y: target.y + 7 });
  const line = page.locator(".calendar-error");
  await line.waitFor();
  const reason = (await line.textContent()).trim();
  assert.ok(reason.length > 0, "the error line says why");
  await assert.rejects(ws.apiCall("fetchGoogleEvents", { timeMin: "2020-01-01T00:00:00.000Z", timeMax: "2020-01-02T00:00:00.000Z" }), (error) => {
    assert.ok(error.message.includes(reason), `${error.message} carries ${reason}`);
    return true;
  });
  // The event is back where the cache keeps it.
  await eventually(async () => assert.equal(await review.evaluate((element) => element.closest("[data-zone]").dataset.date), day));
  await ws.screenshot("google-offline");
});

test("with the server gone and nothing cached, the calendar says why and shows no Google calendars", async (t) => {
  const ws = await signedInWorkspace(t);
  const { page } = ws;
  const { authorization_url: address } = await ws.apiCall("startGoogleConnect");
  assert.equal((await fetch(address)).status, 200);
  const stopped = await ws.server.stop();
  assert.equal(stopped.code, 0, ws.serverOutput());

  await openCalendar(page);
  const line = page.locator(".calendar-error");
  await line.waitFor();
  const reason = (await line.textContent()).trim();
  const expected = await ws.apiCall("fetchGoogleStatus").then(
    () => assert.fail("the server is gone"),
    (error) => error.message,
  );
  assert.ok(reason.length > 0 && expected.includes(reason), `${expected} carries ${reason}`);
  assert.equal(await page.locator(".calendar-list .list-account").count(), 0);
  assert.equal((await page.locator(".calendar-list .list-hint").textContent()).trim(), "Manage Google connections in Settings");

  // The settings card says the same under its heading.
  await openSettings(page);
  const cardLine = page.locator("section.google-card .google-error");
  await cardLine.waitFor();
  assert.equal((await cardLine.textContent()).trim(), reason);
});
