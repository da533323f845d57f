// Prints, for a workspace of N notes (default 10 000) in a real Chromium
// against the real `wendrix serve`, the time from pressing "All notes" (with a
// one-note folder shown before) to the first frame that shows the full list,
// and the number of rows the list rendered.
//   node e2e/bench/notes_list.mjs [notes]
import { startWorkspace } from "../support/workspace.mjs";
import { waitForShell } from "../support/shell_page.mjs";

const count = Number(process.argv[2] ?? 10000);
const presses = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs `calls` store calls, `parallel` at a time.
async function inBatches(ws, calls, parallel = 8) {
  for (let i = 0; i < calls.length; i += parallel) {
    await Promise.all(calls.slice(i, i + parallel).map(([op, args]) => ws.apiCall(op, args)));
  }
}

const ws = await startWorkspace({ server: false, open: false });
try {
  const seeding = Date.now();
  const big = (await ws.apiCall("createFolder", { name: "Big" })).id;
  const calls = [];
  for (let i = 1; i < count; i += 1) calls.push(["createNote", { folderId: big, title: `Note ${i} of the big folder` }]);
  await inBatches(ws, calls);
  const small = (await ws.apiCall("createFolder", { name: "A small folder" })).id;
  await ws.apiCall("createNote", { folderId: small, title: "The only note" });
  console.log(`seeded ${count} notes in ${Date.now() - seeding} ms`);

  const page = await ws.openPage();
  await waitForShell(page);
  await page.locator("section.notes-module").waitFor();
  const times = [];
  let rows = 0;
  for (let i = 0; i < presses; i += 1) {
    await page.locator(`.folder-row[data-folder-id="${small}"] .folder-entry`).click();
    await page.waitForFunction(() => document.querySelectorAll(".note-list .note-row").length === 1);
    const result = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const began = performance.now();
          document.querySelector(".all-notes .folder-entry").click();
          const check = () => {
            const shown = document.querySelectorAll(".note-list .note-row").length;
            if (shown > 1) setTimeout(() => resolve({ ms: performance.now() - began, shown }));
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
    );
    times.push(result.ms);
    rows = result.shown;
  }
  console.log(`"All notes" to the full list painted: median ${median(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms (${presses} presses)`);
  console.log(`rows rendered: ${rows} of ${count}`);
} finally {
  await ws.stop();
}
