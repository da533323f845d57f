// The clipboard module inside the desktop host under a real X server: a text
// copied by another program (xclip, on the CLIPBOARD selection) is in the
// history within a second while the module is shown, and clicking a row puts
// that row's text back on CLIPBOARD.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { screen, startDesktop } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, runToEnd, startService } from "../support/processes.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const notch = { x: (screen.width - 920) / 2, y: 0, width: 920, height: 650 };
// The first tab (Notes): left of the tab bar, below the panel's top padding (38 px).
const firstTab = { x: notch.x + 48, y: notch.y + 38 + 28 };
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

let desk;
let home;
let app;

const appEnv = () => desk.appEnv(home);

const state = () => desk.wendrixState(home);

// Puts `text` on CLIPBOARD as another application would; xclip keeps serving it
// in the background until another owner takes the selection (or the X server
// ends), so its output goes nowhere: the pipes must close for the call to end.
async function copyElsewhere(text) {
  const run = await runToEnd("sh", ["-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"], desk.env(), { input: text });
  assert.equal(run.status, 0, run.stderr);
}

async function clipboardText() {
  const run = await runToEnd("xclip", ["-selection", "clipboard", "-o"], desk.env());
  return run.status === 0 ? run.stdout : null;
}

before(async () => {
  desk = await startDesktop();
  home = makeTempDir("wendrix-clipboard-desktop-");
  await mkdir(join(home, "run"), { mode: 0o700 });
});

after(async () => {
  if (app) await app.stop();
  if (desk) await desk.stop();
  if (home) removeTempDir(home);
});

test("copies made elsewhere appear within a second and a row copies back to CLIPBOARD", async () => {
  app = startService("wendrix", wendrixBinary, [], appEnv());
  const panel = await eventually(async () => {
    const roles = await desk.windowsByRole();
    assert.ok(roles.notch, `windows so far: ${JSON.stringify(roles)}`);
    return roles.notch[0];
  }, { timeoutMs: 30000 });
  const tray = await eventually(async () => {
    const tree = await desk.x("xwininfo", ["-root", "-tree"]);
    const found = tree.match(/\("tray" "tray"\)\s+(\d+)x(\d+)\+\d+\+\d+\s+\+(\d+)\+(\d+)/);
    assert.ok(found, "no tray icon yet");
    return found.slice(1).map(Number);
  }, { timeoutMs: 30000 });
  await eventually(async () => assert.ok((await state()).notes.length > 0, "the workspace has not started yet"), { timeoutMs: 30000 });

  // Copied before the module is shown: not recorded while another module is shown.
  await copyElsewhere("copied before");
  await desk.openFromTray(tray[2] + tray[0] / 2, tray[3] + tray[1] / 2, panel);
  await eventually(async () => assert.equal(await desk.focusedWindow(), panel), { timeoutMs: 10000 });
  await sleep(1500); // the page has drawn the notes view
  assert.deepEqual((await state()).clipboardItems, []);

  // Notes, Tasks, Calendar, Clipboard: the tab list's keys select (Home, then
  // three times Right). A busy machine may drop the first keys: try again, the
  // keys lead to the same tab each time.
  // Shown: the first poll records what the pasteboard holds.
  const recorded = async (timeoutMs) =>
    eventually(async () => assert.deepEqual((await state()).clipboardItems.map((i) => i.text), ["copied before"]), { timeoutMs });
  for (let attempt = 1; ; attempt += 1) {
    await desk.click(firstTab.x, firstTab.y);
    await sleep(300);
    await desk.key("Home", "Right", "Right", "Right");
    try {
      await recorded(5000);
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  await desk.screenshot("clipboard-desktop-shown");

  // The first look that sees the copy started within a second of the copy
  // (one 700 ms poll and the capture; looks take a few tens of milliseconds).
  const copiedAt = Date.now();
  await copyElsewhere("  copied with xclip  ");
  let seenBy = null;
  while (seenBy === null && Date.now() - copiedAt < 5000) {
    const lookedAt = Date.now();
    const texts = (await state()).clipboardItems.map((i) => i.text);
    if (texts[0] === "copied with xclip") {
      assert.deepEqual(texts, ["copied with xclip", "copied before"]);
      seenBy = lookedAt - copiedAt;
    }
  }
  assert.ok(seenBy !== null && seenBy <= 1000, `the copy was not in the history ${seenBy ?? 5000} ms after copying`);
  await desk.screenshot("clipboard-desktop-two-rows");

  // The second row ("copied before") goes back on CLIPBOARD and to the top.
  await desk.click(rowPoint(1).x, rowPoint(1).y);
  await eventually(async () => assert.equal(await clipboardText(), "copied before"), { timeoutMs: 5000 });
  await eventually(async () => assert.deepEqual((await state()).clipboardItems.map((i) => i.text), ["copied before", "copied with xclip"]), { timeoutMs: 5000 });
  await desk.screenshot("clipboard-desktop-copied-back");
  // The next polls add no duplicate.
  await sleep(1500);
  assert.equal((await state()).clipboardItems.length, 2);
});

// The middle of row `index`'s text: below the module's padding (28), its header
// (about 60) and the rows above (about 62 each).
function rowPoint(index) {
  const moduleLeft = notch.x + (notch.width - 720) / 2;
  return { x: moduleLeft + 300, y: notch.y + 38 + 56 + 28 + 60 + 18 + 31 + index * 70 };
}
