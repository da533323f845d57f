// Prints, for a big workspace in a real Chromium against the real
// `wendrix serve`, the time from pressing "All notes" (with a one-note folder
// shown before) to the first frame that shows the full list, and the number of
// rows the list rendered. The workspace is filled before `wendrix serve`
// starts by wendrix_seed_workspace (build it with
// `cmake --build build --target wendrix_seed_workspace`): for N notes
// (default 10 000) it adds 2.5 N records, N notes among tasks and folders.
//   node e2e/bench/notes_list.mjs [notes]
import assert from "node:assert/strict";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { runToEnd } from "../support/processes.mjs";
import { waitForShell } from "../support/shell_page.mjs";
import { startWorkspace } from "../support/workspace.mjs";

const count = Number(process.argv[2] ?? 10000);
const presses = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seeder = process.env.WENDRIX_SEED_BINARY
  || join(resolve(dirname(fileURLToPath(import.meta.url)), "..", ".."), "build", "bench", "wendrix_seed_workspace");

let small;
let notes = count;
const ws = await startWorkspace({
  server: false,
  open: false,
  seed: async (w) => {
    const seeding = Date.now();
    const run = await runToEnd(seeder, ["--data-dir", w.dataDir, "--records", String(Math.ceil(count * 2.5))], w.wendrixEnv(),
      { timeoutMs: 600000 });
    assert.equal(run.status, 0, `${seeder} failed: ${run.stderr}`);
    small = (await w.call("createFolder", { name: "A small folder" })).id;
    await w.call("createNote", { folderId: small, title: "The only note" });
    notes = (await w.state()).notes.filter((n) => !n.deleted).length;
    console.log(`seeded ${notes} notes in ${Date.now() - seeding} ms`);
  },
});
try {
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
  console.log(`rows rendered: ${rows} of ${notes}`);
} finally {
  await ws.stop();
}
