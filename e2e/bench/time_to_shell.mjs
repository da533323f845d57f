// Prints the time from opening the printed address to the workspace shell
// (the tab bar on screen), in a real Chromium against the real `wendrix serve`,
// with a workspace of N records (default 10 000), and the UI's size as shipped.
// Also the time until the page holds the whole state (the snapshot and the
// opening changes that complete it, such as the notes, all received).
//   node e2e/bench/time_to_shell.mjs [records]
import { readdirSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { readFileSync } from "node:fs";

import { runToEnd } from "../support/processes.mjs";
import { startWorkspace } from "../support/workspace.mjs";

const repoDir = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const seedBinary = process.env.WENDRIX_SEED_BINARY || join(repoDir, "build", "bench", "wendrix_seed_workspace");
const records = Number(process.argv[2] ?? 10000);
const runs = 7;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The UI as embedded: every file of the build's output, Brotli at quality 11.
function uiSize() {
  const dist = join(repoDir, "build", "ui-dist");
  let raw = 0;
  let compressed = 0;
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const file = join(dir, name);
      if (statSync(file).isDirectory()) {
        walk(file);
        continue;
      }
      const bytes = readFileSync(file);
      raw += bytes.length;
      compressed += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    }
  };
  walk(dist);
  return { raw, compressed };
}

const ws = await startWorkspace({
  open: false,
  seed: async (w) => {
    const seeded = await runToEnd(seedBinary, ["--data-dir", w.dataDir, "--records", String(records)], w.wendrixEnv(), {
      timeoutMs: 300000,
    });
    if (seeded.status !== 0) throw new Error(`seeding failed: ${seeded.stderr}`);
  },
});
try {
  // The first frame after the tab bar enters the page: what the user sees. (Waiting
  // with Playwright's locator adds its own polling delay to the figure.)
  await ws.context.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (!document.querySelector("header.tab-bar")) return;
      observer.disconnect();
      requestAnimationFrame((frame) => (window.__wendrixShellShown = frame));
    }).observe(document, { subtree: true, childList: true });
    // The first event stream's opening: the snapshot, then the changes that
    // complete it, sent at once (a later change comes from a write).
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        if (window.__wendrixStateWhole !== undefined) return;
        let expected = null;
        this.addEventListener("snapshot", (event) => {
          const members = Object.keys(JSON.parse(event.data));
          // The members the snapshot leaves out follow as changes.
          expected = new Set(["folders", "notes", "taskSections", "tasks"].filter((m) => !members.includes(m)));
          if (expected.size === 0) window.__wendrixStateWhole = performance.now();
        });
        this.addEventListener("change", (event) => {
          if (!expected || window.__wendrixStateWhole !== undefined) return;
          expected.delete(JSON.parse(event.data).member);
          if (expected.size === 0) window.__wendrixStateWhole = performance.now();
        });
      }
    };
  });
  const times = [];
  const wholeTimes = [];
  for (let i = 0; i < runs; i++) {
    const page = await ws.context.newPage();
    await page.goto(ws.url);
    // From the navigation's start, on the page's own clock.
    times.push(await (await page.waitForFunction(() => window.__wendrixShellShown)).jsonValue());
    wholeTimes.push(await (await page.waitForFunction(() => window.__wendrixStateWhole)).jsonValue());
    await page.close();
  }
  const { raw, compressed } = uiSize();
  console.log(`workspace: ${records} records`);
  console.log(`open the address -> workspace shell: median ${median(times).toFixed(0)} ms (runs: ${times.map((t) => t.toFixed(0)).join(", ")} ms)`);
  console.log(`open the address -> whole state in the page: median ${median(wholeTimes).toFixed(0)} ms (runs: ${wholeTimes.map((t) => t.toFixed(0)).join(", ")} ms)`);
  console.log(`UI: ${(raw / 1024).toFixed(0)} KiB, ${(compressed / 1024).toFixed(0)} KiB Brotli-compressed`);
} finally {
  await ws.stop();
}
