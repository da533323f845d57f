// The notes view inside the desktop host's notch panel, under a real X server
// (Xvfb, Openbox, a tray): typing a note's title there, spaces included, is
// typing and nothing else. The panel's outside-click monitor must not take a
// key press for a click elsewhere, and a space must not reach the global
// shortcut (Alt+Space): the panel stays shown and the title is saved.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { screen, startDesktop } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, startService } from "../support/processes.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const notch = { x: (screen.width - 920) / 2, y: 0, width: 920, height: 650 };
// The title field of the open note: right of the folders (204 px) and notes
// (242 px) columns, below the panel's top padding (38 px) and tab bar (56 px).
const titlePoint = { x: notch.x + 204 + 242 + 120, y: notch.y + 38 + 56 + 34 };
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

let desk;
let home;
let app;

const appEnv = () => desk.appEnv(home);

const state = () => desk.wendrixState(home);

async function notchWindow() {
  return eventually(async () => {
    const roles = await desk.windowsByRole();
    assert.ok(roles.notch, `windows so far: ${JSON.stringify(roles)}`);
    return roles.notch[0];
  }, { timeoutMs: 30000 });
}

const viewable = async (id) => (await desk.geometry(id)).viewable;

before(async () => {
  desk = await startDesktop();
  home = makeTempDir("wendrix-notes-desktop-");
  await mkdir(join(home, "run"), { mode: 0o700 });
  // Another application's window, which holds the focus before the panel opens.
  startService("xmessage", "xmessage", ["-geometry", "300x80+40+900", "Another application"], desk.env());
});

after(async () => {
  if (app) await app.stop();
  if (desk) await desk.stop();
  if (home) removeTempDir(home);
});

test("typing a title with spaces in the panel keeps the panel shown and saves the title", async () => {
  app = startService("wendrix", wendrixBinary, [], appEnv());
  const panel = await notchWindow();
  // The tray icon's click opens the panel with the keyboard focus.
  const tray = await eventually(async () => {
    const tree = await desk.x("xwininfo", ["-root", "-tree"]);
    const found = tree.match(/\("tray" "tray"\)\s+(\d+)x(\d+)\+\d+\+\d+\s+\+(\d+)\+(\d+)/);
    assert.ok(found, "no tray icon yet");
    return found.slice(1).map(Number);
  }, { timeoutMs: 30000 });
  const welcome = await eventually(async () => {
    const note = (await state()).notes.find((n) => n.title === "Welcome to Wendrix");
    assert.ok(note, "the workspace has not started yet");
    return note;
  }, { timeoutMs: 30000 });
  await desk.openFromTray(tray[2] + tray[0] / 2, tray[3] + tray[1] / 2, panel);
  await eventually(async () => assert.equal(await desk.focusedWindow(), panel), { timeoutMs: 10000 });
  await sleep(1500); // the page has shown the open note

  const bar = (await desk.windowsByRole())["quick-task"][0];
  const panelMapping = await desk.watchMapping(panel);
  const barMapping = await desk.watchMapping(bar);

  // Select the whole title and type over it, spaces included, then Return.
  await desk.click(titlePoint.x, titlePoint.y);
  await desk.key("ctrl+a");
  const title = "Typed in the panel with spaces";
  await desk.type(title);
  await desk.screenshot("notes-desktop-title-typed");
  assert.equal(await viewable(panel), true, "typing hid the panel");
  await desk.key("Return");
  // The application handled every key before the page saved the title, and with
  // them whatever a key would have shown or hidden.
  await eventually(async () => {
    const note = (await state()).notes.find((n) => n.id === welcome.id);
    assert.equal(note.title, title);
  }, { timeoutMs: 15000 });
  await panelMapping.sync();
  await barMapping.sync();
  assert.deepEqual(panelMapping.states(), [], "the panel was hidden while typing");
  assert.equal(await viewable(panel), true, "the panel was hidden while typing");
  assert.deepEqual(barMapping.states(), [], "a space in the title reached the global shortcut");

  // A click in another application still hides it.
  await desk.click(150, 930);
  await eventually(async () => assert.equal(await viewable(panel), false), { timeoutMs: 10000 });
  await panelMapping.sync();
  assert.deepEqual(panelMapping.states(), ["unmap"]);
  await panelMapping.stop();
  await barMapping.stop();
});
