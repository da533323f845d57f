// The repeating sync of `wendrix serve` follows its pages: while one is shown
// it pulls what another device wrote; while every page is hidden it does
// nothing. The page reports its visibility itself (Page Visibility API).
// Headless Chromium never hides a page, so the test hides it the way the
// browser does: document.visibilityState turns "hidden" and
// "visibilitychange" fires.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { runToEnd } from "../support/processes.mjs";
import { waitForShell } from "../support/shell_page.mjs";
import { card, openTasks } from "../support/tasks_page.mjs";
import { useWorkspace, wendrixBinary } from "../support/workspace.mjs";

const email = "tick@example.com";
const tickMs = 300;
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// The page's visibility as the browser would change it.
function showPage(page, visible) {
  return page.evaluate((shown) => {
    Object.defineProperty(document, "visibilityState", { value: shown ? "visible" : "hidden", configurable: true });
    Object.defineProperty(document, "hidden", { value: !shown, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, visible);
}

test("the sync tick pulls another device's writes while the page is shown, and not while it is hidden", async (t) => {
  const ws = await useWorkspace(t, {
    env: { WENDRIX_SYNC_INTERVAL_MS: tickMs },
    seed: async (seeding) => {
      const login = await seeding.runCli(["login", email, "--use-debug-code"]);
      assert.equal(login.status, 0, login.stderr);
    },
  });
  await waitForShell(ws.page);
  // Another device on the same account: a script front on its own data directory.
  const other = join(ws.root, "other-device");
  const onOtherDevice = async (...args) => {
    const run = await runToEnd(wendrixBinary, [...args, "--data-dir", other], ws.wendrixEnv());
    assert.equal(run.status, 0, run.stderr);
  };
  await onOtherDevice("login", email, "--use-debug-code");
  const served = async (title) => (await ws.apiState()).tasks.some((task) => task.title === title);

  await onOtherDevice("call", "createInboxTask", JSON.stringify({ title: "Written while the page was shown" }));
  await eventually(async () => assert.ok(await served("Written while the page was shown")));

  await showPage(ws.page, false);
  await sleep(2 * tickMs); // the report has arrived, a sync the last tick started has ended
  await onOtherDevice("call", "createInboxTask", JSON.stringify({ title: "Written while the page was hidden" }));
  await sleep(5 * tickMs);
  assert.equal(await served("Written while the page was hidden"), false, "a hidden page's tick synced");

  await showPage(ws.page, true);
  await eventually(async () => assert.ok(await served("Written while the page was hidden")));
  // The page shows it too.
  const { id } = (await ws.apiState()).tasks.find((task) => task.title === "Written while the page was hidden");
  await openTasks(ws.page);
  await eventually(async () => assert.equal(await card(ws.page, id).count(), 1));
});
