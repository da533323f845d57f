// Prints, for one section of N root tasks (default 2 000), in a real Chromium
// against the real `wendrix serve`:
//   - the time from pressing "Board" to the first frame painted after it (and
//     from pressing "List" back);
//   - the JS work per pointer move while dragging a card on the board, as the
//     page records it itself (PerformanceMeasure "wendrix.tasks.drag-move":
//     the move handler; "wendrix.tasks.drag-move-render": the handler and the
//     re-render it causes).
//   node e2e/bench/tasks_board.mjs [tasks]
import { startWorkspace } from "../support/workspace.mjs";
import { openTasks, pointIn, selectSection } from "../support/tasks_page.mjs";

const count = Number(process.argv[2] ?? 2000);
const switches = 5;
const moves = 120;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const summary = (values) =>
  `median ${median(values).toFixed(2)} ms, p95 ${quantile(values, 0.95).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms (${values.length} moves)`;

// Presses a view button inside the page and resolves with the time until the
// first task after the next frame (that frame's layout and paint included).
function timeSwitch(page, label) {
  return page.evaluate(
    (text) =>
      new Promise((resolve) => {
        const button = [...document.querySelectorAll(".view-option")].find((b) => b.textContent.trim() === text);
        const began = performance.now();
        button.click();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - began)));
      }),
    label,
  );
}

const measures = (page) =>
  page.evaluate(() => ({
    move: performance.getEntriesByName("wendrix.tasks.drag-move").map((entry) => entry.duration),
    render: performance.getEntriesByName("wendrix.tasks.drag-move-render").map((entry) => entry.duration),
  }));

// Drags `from` through `path` (points), one pointer move per point, and reads
// the page's measures before releasing over the card's own column header.
async function measureDrag(page, from, path, release) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (const point of path) await page.mouse.move(point.x, point.y);
  const result = await measures(page);
  await page.mouse.move(release.x, release.y);
  await page.mouse.up();
  return result;
}

const ws = await startWorkspace({ open: false, viewport: { width: 1280, height: 800 } });
try {
  const { id: sectionId } = await ws.apiCall("createTaskSection", { name: "Bench" });
  const seeding = Date.now();
  const inFlight = 16;
  for (let next = 0; next < count; next += inFlight) {
    const batch = [];
    for (let i = next; i < Math.min(count, next + inFlight); i++) {
      batch.push(ws.apiCall("createTask", { title: `Task ${i} of the bench section`, sectionId }));
    }
    await Promise.all(batch);
  }
  const seededMs = Date.now() - seeding;

  ws.page = await ws.openPage();
  const { page } = ws;
  await openTasks(page);
  await selectSection(page, sectionId);
  await page.locator(`.root-list > [data-task-id]`).nth(count - 1).waitFor({ state: "attached" });

  const toBoard = [];
  const toList = [];
  for (let i = 0; i < switches; i++) {
    toBoard.push(await timeSwitch(page, "Board"));
    await page.locator(`[data-drop-column="new"] [data-task-id]`).nth(count - 1).waitFor({ state: "attached" });
    if (i < switches - 1) {
      toList.push(await timeSwitch(page, "List"));
      await page.locator(`.root-list > [data-task-id]`).nth(count - 1).waitFor({ state: "attached" });
    }
  }

  // On the board: the first card of "new" down its own column, then across the others.
  const column = (status) => page.locator(`[data-drop-column="${status}"]`);
  const first = page.locator(`[data-drop-column="new"] [data-task-id]`).first();
  const from = await pointIn(first);
  const path = [];
  const down = await pointIn(column("new"), { y: 0.85 });
  for (let i = 1; i <= moves / 2; i++) path.push({ x: from.x, y: from.y + ((down.y - from.y) * i) / (moves / 2) });
  const across = await pointIn(column("cancelled"), { y: 0.5 });
  for (let i = 1; i <= moves / 2; i++) path.push({ x: from.x + ((across.x - from.x) * i) / (moves / 2), y: down.y });
  const boardDrag = await measureDrag(page, { x: from.x, y: from.y }, [{ x: from.x, y: from.y + 8 }, ...path], from);

  // In the list: a handle dragged down over the cards of the 2 000-card list.
  await timeSwitch(page, "List");
  const handle = page.locator(".root-list > [data-task-id] > .task-card .drag-handle").first();
  const start = await pointIn(handle);
  const listPath = [];
  for (let i = 1; i <= moves; i++) listPath.push({ x: start.x + 200, y: start.y + (600 * i) / moves });
  const listDrag = await measureDrag(page, start, listPath, start);

  console.log(`section: ${count} root tasks (seeded in ${(seededMs / 1000).toFixed(1)} s)`);
  console.log(`press "Board" -> board painted: median ${median(toBoard).toFixed(0)} ms (runs: ${toBoard.map((v) => v.toFixed(0)).join(", ")} ms)`);
  console.log(`press "List" -> list painted: median ${median(toList).toFixed(0)} ms (runs: ${toList.map((v) => v.toFixed(0)).join(", ")} ms)`);
  console.log(`board drag, JS per pointer move, handler:            ${summary(boardDrag.move)}`);
  console.log(`board drag, JS per pointer move, handler + re-render: ${summary(boardDrag.render)}`);
  console.log(`list drag,  JS per pointer move, handler:            ${summary(listDrag.move)}`);
  console.log(`list drag,  JS per pointer move, handler + re-render: ${summary(listDrag.render)}`);
} finally {
  await ws.stop();
}
