// The repeating sync of `wendrix serve` follows its pages: while one is shown
// it pulls what another device wrote; while every page is hidden it does
// nothing. The page reports its visibility itself (Page Visibility API).
// Headless Chromium never hides a page, so the test hides it the way the
// browser does: document.visibilityState turns "hidden" and
// "visibilitychange" fires.
//
// "Nothing synced while hidden" needs time to pass, and the clock for it is a
// second `wendrix serve` with the same tick whose page is shown: once it has
// pulled a write and then, a tick later at the least, another, the hidden one's
// tick has come round too.
import assert from "node:assert/strict";
import http from "node:http";
import { join } from "node:path";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { rawRequest } from "../support/http.mjs";
import { runToEnd, startService } from "../support/processes.mjs";
import { waitForShell } from "../support/shell_page.mjs";
import { card, openTasks } from "../support/tasks_page.mjs";
import { useWorkspace, wendrixBinary } from "../support/workspace.mjs";

const email = "tick@example.com";
const tickMs = 300;

// The page's visibility as the browser would change it.
function showPage(page, visible) {
  return page.evaluate((shown) => {
    Object.defineProperty(document, "visibilityState", { value: shown ? "visible" : "hidden", configurable: true });
    Object.defineProperty(document, "hidden", { value: !shown, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, visible);
}

// `wendrix serve` on `dataDir` with one shown page: an event stream opened as a
// page that says it is visible. {titles(): the served task titles, stop()}.
async function startShownServe(t, dataDir, env) {
  const serve = startService("wendrix serve (shown)", wendrixBinary, ["serve", "--data-dir", dataDir], env);
  t.after(() => serve.stop());
  const [, printed] = await serve.waitForOutput(/^Open (http:\/\/\S+)$/m, 15000);
  const { origin, searchParams } = new URL(printed);
  const headers = { "X-Wendrix-Token": searchParams.get("token") };
  const stream = await new Promise((resolve, reject) => {
    http.get(`${origin}/api/events?page=shown-clock&visible=1`, { headers, agent: false }, resolve).on("error", reject);
  });
  assert.equal(stream.statusCode, 200);
  stream.resume();
  t.after(() => stream.destroy());
  return {
    async titles() {
      const answer = await rawRequest(`${origin}/api/state`, { headers });
      assert.equal(answer.status, 200, answer.text);
      return answer.json.tasks.map((task) => task.title);
    },
  };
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

  const clockDir = join(ws.root, "clock-device");
  const login = await runToEnd(wendrixBinary, ["login", email, "--use-debug-code", "--data-dir", clockDir], ws.wendrixEnv());
  assert.equal(login.status, 0, login.stderr);
  const clock = await startShownServe(t, clockDir, ws.wendrixEnv());
  const pulledByClock = (title) => eventually(async () => assert.ok((await clock.titles()).includes(title), `the shown serve has not pulled "${title}"`));

  const reported = ws.page.waitForResponse((answer) => new URL(answer.url()).pathname === "/api/visibility");
  await showPage(ws.page, false);
  assert.equal((await reported).status(), 200);
  // The report is applied on the store's loop before this state is read there;
  // from then on no tick starts a sync, and the last one a tick started has ended.
  await eventually(async () => assert.equal((await ws.apiState()).syncState, "idle"));
  await onOtherDevice("call", "createInboxTask", JSON.stringify({ title: "Written while the page was hidden" }));
  await pulledByClock("Written while the page was hidden");
  // Each later write the shown serve pulls is at least one more of its ticks.
  for (const title of ["Clock tick 1", "Clock tick 2"]) {
    await onOtherDevice("call", "createInboxTask", JSON.stringify({ title }));
    await pulledByClock(title);
  }
  assert.equal(await served("Written while the page was hidden"), false, "a hidden page's tick synced");

  await showPage(ws.page, true);
  await eventually(async () => assert.ok(await served("Written while the page was hidden")));
  // The page shows it too.
  const { id } = (await ws.apiState()).tasks.find((task) => task.title === "Written while the page was hidden");
  await openTasks(ws.page);
  await eventually(async () => assert.equal(await card(ws.page, id).count(), 1));
});
