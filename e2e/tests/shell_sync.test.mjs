// The sync status button and the page's mirror of the store: the button shows
// each sync state as the store reaches it, and the page follows changes made
// elsewhere (another client of the same `wendrix serve`, another window), also
// after its event stream has dropped.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { startEventStreamCutter } from "../support/event_stream_cutter.mjs";
import { computedStyle, openDialog, openSettings, pressSync, recordSyncStates, syncStatus, waitForShell } from "../support/shell_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const wide = { width: 1180, height: 780 };
const email = "mirror@example.com";
const danger = "rgb(255, 114, 114)";

function accountRow(page) {
  return page.locator("button.settings-row[data-row=account]");
}

async function signedIn(page) {
  return (await accountRow(page).getAttribute("data-signed-in")) === "true";
}

// Signs in through `wendrix serve` itself, as another client of it would.
async function signInElsewhere(ws) {
  const { debug_code: code } = await ws.apiCall("requestCode", { email });
  assert.match(String(code), /^\d{6}$/);
  await ws.apiCall("login", { email, code: String(code) });
}

test("the sync button shows a running sync, and Sync error in the danger colour once the server is gone", async (t) => {
  const ws = await useWorkspace(t, {
    viewport: wide,
    seed: async (seeding) => {
      const login = await seeding.runCli(["login", email, "--use-debug-code"]);
      assert.equal(login.status, 0, login.stderr);
    },
  });
  const { page } = ws;
  await waitForShell(page);
  // The stored session is adopted at start-up, and a sync runs.
  await eventually(async () => assert.deepEqual(await syncStatus(page), { state: "idle", label: "Synced", name: "Synced" }));
  assert.notEqual(await computedStyle(page.locator("button.sync-button"), "color"), danger);

  const recorder = await recordSyncStates(page);
  await pressSync(page);
  await eventually(async () => {
    const states = await recorder.states();
    assert.ok(states.includes("syncing|Syncing…"), JSON.stringify(states));
    assert.ok(states.every((entry) => ["syncing|Syncing…", "idle|Synced"].includes(entry)), JSON.stringify(states));
    assert.equal(states.at(-1), "idle|Synced", JSON.stringify(states));
  });

  const stopped = await ws.server.stop();
  assert.equal(stopped.code, 0, `wendrix-server ended with ${JSON.stringify(stopped)}:\n${ws.serverOutput()}`);
  await pressSync(page);
  await eventually(async () => {
    assert.deepEqual(await syncStatus(page), { state: "error", label: "Sync error", name: "Sync error" });
    assert.equal(await computedStyle(page.locator("button.sync-button"), "color"), danger);
  });
  assert.equal((await ws.apiState()).syncState, "error");
  // The tooltip says why, as the state does.
  const reason = (await ws.apiState()).syncError;
  assert.ok(typeof reason === "string" && reason.length > 0, JSON.stringify(reason));
  assert.equal(await page.locator("button.sync-button").getAttribute("title"), `Sync error\n${reason}`);
  // A failed sync keeps the session: it is the server that is missing, not the account.
  assert.equal((await ws.apiState()).session?.user?.email, email);
});

test("a note the server refuses is counted on the sync button with the reason, and the rest syncs", async (t) => {
  const ws = await useWorkspace(t, {
    viewport: wide,
    serverArgs: ["--max-body-bytes", "200000"],
    seed: async (seeding) => {
      const login = await seeding.runCli(["login", email, "--use-debug-code"]);
      assert.equal(login.status, 0, login.stderr);
    },
  });
  const { page } = ws;
  await waitForShell(page);
  await eventually(async () => assert.deepEqual(await syncStatus(page), { state: "idle", label: "Synced", name: "Synced" }));
  assert.equal(await page.locator(".sync-refused").count(), 0);

  const { id } = await ws.apiCall("createNote", { title: "Too big for this server" });
  await ws.apiCall("updateNote", { id, title: "Too big for this server", document: "x".repeat(300000) });
  await ws.apiCall("createInboxTask", { title: "Still syncs" });
  const reason = "The server refused it: Request body too large (limit 200000 bytes)";
  await eventually(async () => {
    assert.equal((await page.locator(".sync-refused").textContent()).trim(), "1");
    assert.equal(await page.locator("button.sync-button").getAttribute("title"), `Synced\nNot synced: 1\n• ${reason}`);
  });
  const state = await ws.apiState();
  assert.equal(state.syncState, "idle");
  assert.deepEqual(state.syncRefused, [{ kind: "note", id, reason }]);
  const sync = await ws.runCli(["sync"]);
  assert.equal(sync.status, 0, sync.stderr);
  assert.equal(JSON.parse(sync.stdout).syncState, "idle");
  assert.deepEqual(JSON.parse(sync.stdout).syncRefused, [{ kind: "note", id, reason }]);

  // Shortened, it goes through and the count goes away.
  await ws.apiCall("updateNote", { id, title: "Too big for this server", document: "short" });
  await eventually(async () => assert.equal(await page.locator(".sync-refused").count(), 0));
  assert.deepEqual((await ws.apiState()).syncRefused, []);
});

test("the page follows sign-in and sign-out made by another client and another window", async (t) => {
  const ws = await useWorkspace(t, { viewport: wide });
  const { page } = ws;
  await waitForShell(page);
  await openSettings(page);
  assert.equal(await signedIn(page), false);
  const recorder = await recordSyncStates(page);

  await signInElsewhere(ws);
  await eventually(async () => assert.equal(await signedIn(page), true));
  await eventually(async () => {
    const states = await recorder.states();
    assert.ok(states.includes("syncing|Syncing…"), JSON.stringify(states));
    assert.equal(states.at(-1), "idle|Synced", JSON.stringify(states));
  });

  // A second window of the same served workspace starts signed in and signs out.
  const other = await ws.openPage();
  await waitForShell(other);
  await openSettings(other);
  assert.equal(await signedIn(other), true);
  await accountRow(other).click();
  const confirm = openDialog(other, "dialog.logout-dialog");
  await confirm.locator(".confirm-accept").click();
  await confirm.waitFor({ state: "detached" });
  assert.equal(await signedIn(other), false);
  await eventually(async () => assert.equal(await signedIn(page), false));
  assert.deepEqual(await syncStatus(page), { state: "idle", label: "Synced", name: "Synced" });
  await other.close();
});

test("after its event stream drops and is refused for a while, the page reconnects and shows what changed meanwhile", async (t) => {
  const cutter = await startEventStreamCutter();
  t.after(() => cutter.close());
  const ws = await useWorkspace(t, { viewport: wide, contextOptions: { proxy: cutter.proxy } });
  const { page } = ws;
  await waitForShell(page);
  await openSettings(page);
  assert.equal(cutter.openStreams(), 1, "the page's event stream runs through the proxy");
  assert.equal(await signedIn(page), false);

  cutter.cut({ refuse: true });
  await signInElsewhere(ws);
  // The browser's own retry is refused, which ends its EventSource for good; a
  // second request can only be the page opening a new one.
  await cutter.waitForRefusals(2);
  assert.equal(await signedIn(page), false, "nothing reached the page while the stream was cut");

  cutter.allow();
  await eventually(async () => assert.equal(await signedIn(page), true));
  await eventually(async () => assert.deepEqual(await syncStatus(page), { state: "idle", label: "Synced", name: "Synced" }));
  assert.equal(cutter.openStreams(), 1);
});
