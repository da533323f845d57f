// Prints, in a real Chromium against the real `wendrix serve`:
//   - week view with N scheduled tasks (default 500) in the displayed week: the
//     time from opening the calendar module to the first frame painted with
//     every item, and from switching week → month → week;
//   - the JS work per pointer move while dragging one of those tasks across the
//     week, as the page records it itself (PerformanceMeasure
//     "wendrix.calendar.drag-move": the move handler; "wendrix.calendar.drag-move-render":
//     the handler and the re-render it causes);
//   - month view with M tasks (default 2 000) spread over its six weeks: the
//     time from pressing "Month" to the first frame painted after it.
//   node e2e/bench/calendar_views.mjs [weekTasks] [monthTasks]
import { startWorkspace } from "../support/workspace.mjs";
import { openCalendar } from "../support/calendar_page.mjs";
import { waitForShell } from "../support/shell_page.mjs";

const weekTasks = Number(process.argv[2] ?? 500);
const monthTasks = Number(process.argv[3] ?? 2000);
const repeats = 5;
const inbox = "00000000-0000-4000-8000-000000000001";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const summary = (values) =>
  `median ${median(values).toFixed(2)} ms, p95 ${quantile(values, 0.95).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms (${values.length} samples)`;

// Local midnight of the Monday of this week, in the machine's zone (the browser's is UTC below, as is serve's).
function mondayUtc() {
  const now = new Date();
  const monday = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate()) - ((now.getUTCDay() + 6) % 7) * 86_400_000;
  return monday;
}

async function seed(ws, count, firstDay, days) {
  const inFlight = 16;
  for (let next = 0; next < count; next += inFlight) {
    const batch = [];
    for (let i = next; i < Math.min(count, next + inFlight); i++) {
      const day = i % days;
      // 07:00 to 21:45 in 15-minute steps, 30 to 120 minutes long: crowded, overlapping columns.
      const minutes = 7 * 60 + ((i * 37) % (59 * 15));
      const start = firstDay + day * 86_400_000 + Math.floor(minutes / 15) * 15 * 60_000;
      const end = start + (30 + (i % 4) * 30) * 60_000;
      batch.push(
        ws.apiCall("createTask", {
          title: `Task ${i} of the bench`,
          sectionId: inbox,
          scheduledStart: new Date(start).toISOString(),
          scheduledEnd: new Date(end).toISOString(),
          scheduledHasTime: true,
        }),
      );
    }
    await Promise.all(batch);
  }
}

// Clicks `selector` inside the page and resolves with the time until the frame after it.
function timeClick(page, selector) {
  return page.evaluate(
    (target) =>
      new Promise((resolve) => {
        const began = performance.now();
        document.querySelector(target).click();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - began)));
      }),
    selector,
  );
}

const measures = (page) =>
  page.evaluate(() => ({
    move: performance.getEntriesByName("wendrix.calendar.drag-move").map((entry) => entry.duration),
    render: performance.getEntriesByName("wendrix.calendar.drag-move-render").map((entry) => entry.duration),
  }));

const ws = await startWorkspace({ open: false, viewport: { width: 1280, height: 800 } });
try {
  const monday = mondayUtc();
  const seeding = Date.now();
  await seed(ws, weekTasks, monday, 7);
  console.log(`seeded ${weekTasks} tasks in the displayed week in ${((Date.now() - seeding) / 1000).toFixed(1)} s`);

  ws.page = await ws.openPage();
  let { page } = ws;
  await waitForShell(page);
  const opens = [];
  for (let i = 0; i < repeats; i++) {
    await page.locator("#tab-notes").click();
    await page.locator("section.calendar-module").waitFor({ state: "detached" });
    opens.push(await timeClick(page, "#tab-calendar"));
    await page.locator(".calendar-scroll [data-task-id]").nth(weekTasks - 1).waitFor({ state: "attached" });
  }
  console.log(`week view, ${weekTasks} tasks: opening the calendar to the first painted frame: ${summary(opens)}`);

  // Drag one task across the week and back, one pointer move per 6 px.
  // An item in view: the scroller shows the top of the grid.
  const box = await page.evaluate(() => {
    const view = document.querySelector(".calendar-scroll").getBoundingClientRect();
    for (const item of document.querySelectorAll(".calendar-scroll [data-task-id]")) {
      const r = item.getBoundingClientRect();
      if (r.top > view.top + 70 && r.bottom < view.bottom - 10 && r.width > 20) return { x: r.left, y: r.top, width: r.width, height: r.height };
    }
    return null;
  });
  if (!box) throw new Error("no task item in view");
  const from = { x: box.x + 8, y: box.y + 4 };
  const grid = await page.locator(".time-grid").boundingBox();
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  const path = [];
  for (let x = from.x; x < grid.x + grid.width - 20; x += 6) path.push({ x, y: from.y + ((x - from.x) % 300) });
  for (const point of path) await page.mouse.move(point.x, point.y);
  const drag = await measures(page);
  await page.keyboard.press("Escape");
  await page.mouse.up();
  console.log(`week view drag, JS per pointer move (handler): ${summary(drag.move)}`);
  console.log(`week view drag, JS per pointer move (handler + re-render): ${summary(drag.render)}`);

  const toMonthSmall = [];
  await page.locator(".drag-ghost").waitFor({ state: "detached" });
  for (let i = 0; i < repeats; i++) {
    toMonthSmall.push(await timeClick(page, '[data-view-option="month"]'));
    await page.locator('[data-zone="month"]').nth(41).waitFor();
    await timeClick(page, '[data-view-option="week"]');
    await page.locator('[data-zone="time"]').nth(6).waitFor();
  }
  console.log(`week → month with ${weekTasks} tasks: ${summary(toMonthSmall)}`);

  // Month view: 2 000 tasks over the 42 days of this month's grid.
  const now = new Date();
  const first = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), 1);
  const gridStart = first - ((new Date(first).getUTCDay() + 6) % 7) * 86_400_000;
  // Seeded with the page closed, then a fresh page on the full workspace.
  await page.close();
  await seed(ws, monthTasks - weekTasks, gridStart, 42);
  ws.page = await ws.openPage();
  page = ws.page;
  await openCalendar(page);
  const toMonth = [];
  for (let i = 0; i < repeats; i++) {
    toMonth.push(await timeClick(page, '[data-view-option="month"]'));
    await page.locator('[data-zone="month"]').nth(41).waitFor();
    await timeClick(page, '[data-view-option="week"]');
    await page.locator('[data-zone="time"]').nth(6).waitFor();
  }
  console.log(`month view, ${monthTasks} tasks in the workspace: week → month to the first painted frame: ${summary(toMonth)}`);
  await page.locator('[data-view-option="month"]').click();
  await ws.screenshot("calendar-bench-month");
} finally {
  await ws.stop();
}
