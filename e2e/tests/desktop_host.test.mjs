// The desktop host under a real X server: Xvfb, Openbox and a system tray,
// driven with xdotool like a user at the keyboard and mouse. One application
// runs through the file; the steps build on each other in order.
import assert from "node:assert/strict";
import { writeFile, mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { drawnPixels, screen, startDesktop } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, runToEnd, startService } from "../support/processes.mjs";
import { inboxId } from "../support/tasks_page.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const notchSize = { width: 920, height: 650 };
const barSize = { width: 720, height: 80 };
const notchTopLeft = { x: (screen.width - notchSize.width) / 2, y: 0 };
const barTopLeft = { x: (screen.width - barSize.width) / 2, y: 72 };
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

let desk;
let home;
let app;
let windows; // role -> window id

function appEnv() {
  return desk.env({
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    WENDRIX_DATA_DIR: join(home, "data", "wendrix"),
    // Nothing here signs in: a closed port stands in for the server.
    WENDRIX_SERVER_URL: "http://127.0.0.1:9",
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    LANG: "C.UTF-8",
  });
}

async function cli(...args) {
  const run = await runToEnd(wendrixBinary, args, appEnv());
  assert.equal(run.status, 0, `wendrix ${args.join(" ")} failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// Root tasks of the inbox, top first.
async function inboxTitles() {
  const state = await cli("state");
  return state.tasks
    .filter((t) => t.sectionId === inboxId && !t.deleted && t.parentTaskId === null)
    .sort((a, b) => a.order - b.order)
    .map((t) => t.title);
}

async function startApp() {
  const started = Date.now();
  app = startService("wendrix", wendrixBinary, [], appEnv());
  const roles = await eventually(async () => {
    const found = await desk.windowsByRole();
    assert.ok(found.notch && found["quick-task"], `windows so far: ${JSON.stringify(found)}`);
    return found;
  }, { timeoutMs: 30000 });
  return { roles, started };
}

async function viewable(id) {
  return (await desk.geometry(id)).viewable;
}

// Waits until the window shows a drawn page at `topLeft`, then returns its geometry.
async function shownAt(id, topLeft, size) {
  return eventually(async () => {
    const g = await desk.geometry(id);
    assert.ok(g.viewable, "the window is not shown");
    assert.deepEqual({ x: g.x, y: g.y, width: g.width, height: g.height }, { ...topLeft, ...size });
    const drawn = await drawnPixels(desk, { ...topLeft, width: size.width, height: Math.min(size.height, 120) });
    assert.ok(drawn > 500, `the page is not drawn yet (${drawn} lit pixels)`);
    return g;
  }, { timeoutMs: 30000 });
}

// What the window manager made of a shown overlay: above others, out of
// taskbars and pagers, and on every desktop (Openbox says so with desktop
// 0xFFFFFFFF rather than the sticky state).
async function assertOverlayStates(id) {
  const states = await desk.x("xprop", ["-id", id, "_NET_WM_STATE", "_NET_WM_DESKTOP"]);
  for (const state of ["ABOVE", "SKIP_TASKBAR", "SKIP_PAGER"]) {
    assert.match(states, new RegExp(`_NET_WM_STATE_${state}\\b`), `${id}: ${states}`);
  }
  assert.match(states, /_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/, `${id}: ${states}`);
}

async function hidden(id) {
  await eventually(async () => assert.equal(await viewable(id), false, "the window still shows"), { timeoutMs: 10000 });
}

describe("desktop host", { concurrency: false }, () => {
  before(async () => {
    desk = await startDesktop();
    home = makeTempDir("wendrix-desktop-home-");
    await mkdir(join(home, "run"), { mode: 0o700 });
    await mkdir(join(home, "run-2"), { mode: 0o700 });
    await cli("call", "createInboxTask", JSON.stringify({ title: "Older task" }));
    // Another application's window to click in.
    startService("xmessage", "xmessage", ["-geometry", "300x80+40+900", "Another application"], desk.env());
  });

  after(async () => {
    if (app) await app.stop();
    if (desk) await desk.stop();
    if (home) removeTempDir(home);
  });

  test("after start-up exactly the two overlays exist, both hidden, and the tray icon is embedded", async () => {
    const { roles, started } = await startApp();
    windows = { notch: roles.notch[0], bar: roles["quick-task"][0] };
    assert.deepEqual(Object.keys(roles).sort(), ["notch", "quick-task"]);
    assert.equal(roles.notch.length, 1);
    assert.equal(roles["quick-task"].length, 1);
    assert.equal(await viewable(windows.notch), false);
    assert.equal(await viewable(windows.bar), false);
    await eventually(async () => {
      const tree = await desk.x("xwininfo", ["-root", "-tree"]);
      assert.match(tree, /\("tray" "tray"\)\s+\d+x\d+\+\d+\+\d+\s+\+\d+\+\d+/, "no tray icon in the tray yet");
    }, { timeoutMs: 30000 });
    console.log(`# start to tray icon embedded: ${Date.now() - started} ms`);
  });

  test("Alt+Space shows the bar 72 px below the top, centred and focused; Return files the task and hides it", async () => {
    const pressed = Date.now();
    await desk.key("alt+space");
    await eventually(async () => assert.ok(await viewable(windows.bar)), { timeoutMs: 10000 });
    console.log(`# Alt+Space to bar mapped: ${Date.now() - pressed} ms`);
    await shownAt(windows.bar, barTopLeft, barSize);
    await eventually(async () => assert.equal(await desk.focusedWindow(), windows.bar));
    assert.equal(await viewable(windows.notch), false);
    await eventually(() => assertOverlayStates(windows.bar));
    await desk.screenshot("desktop-quick-task-bar");

    await desk.type("  Call the plumber ");
    await desk.key("Return");
    await eventually(async () => assert.deepEqual(await inboxTitles(), ["Call the plumber", "Older task"]),
      { timeoutMs: 15000 });
    await hidden(windows.bar);
  });

  test("Escape hides the bar and files nothing", async () => {
    await desk.key("alt+space");
    await shownAt(windows.bar, barTopLeft, barSize);
    await eventually(async () => assert.equal(await desk.focusedWindow(), windows.bar));
    await desk.type("Never mind");
    await desk.key("Escape");
    await hidden(windows.bar);
    assert.deepEqual(await inboxTitles(), ["Call the plumber", "Older task"]);
  });

  test("text typed right after Alt+Space reaches the bar whole, every time", async () => {
    const titles = ["Pay the rent on time", "Book the dentist", "Water the plants today"];
    for (const title of titles) {
      await desk.click(150, 930); // typing in another application
      // One xdotool run: the shortcut and the typing follow each other without
      // a pause, as fast as a quick typist. (`type` takes every argument after
      // it as text, so Return is a second run.)
      await desk.x("xdotool", ["key", "--clearmodifiers", "alt+space", "type", "--delay", "15", title]);
      await desk.key("Return");
      await eventually(async () => assert.equal((await inboxTitles())[0], title), { timeoutMs: 15000 });
      await hidden(windows.bar);
    }
    assert.deepEqual((await inboxTitles()).slice(0, 4), [...titles].reverse().concat("Call the plumber"));
  });

  test("text typed right after Alt+Space waits for a slow window manager and reaches the bar whole", async () => {
    // Another application has the keyboard focus; the window manager, which
    // maps and focuses the bar, is busy for a moment: every key typed in that
    // moment would go to the other application.
    await desk.click(150, 930);
    const wm = desk.services.find((service) => service.name === "openbox");
    const title = "Typed while the bar was on its way";
    process.kill(wm.pid, "SIGSTOP");
    try {
      await desk.x("xdotool", ["key", "--clearmodifiers", "alt+space", "type", "--delay", "15", title]);
      await sleep(200);
    } finally {
      process.kill(wm.pid, "SIGCONT");
    }
    await shownAt(windows.bar, barTopLeft, barSize);
    await desk.key("Return");
    await eventually(async () => assert.equal((await inboxTitles())[0], title), { timeoutMs: 15000 });
    await hidden(windows.bar);
  });

  test("a second start shows the panel at the top centre without taking the focus, and exits", async () => {
    const focusBefore = await desk.focusedWindow();
    const second = await runToEnd(wendrixBinary, [], appEnv());
    assert.equal(second.status, 0, second.stderr);
    await shownAt(windows.notch, notchTopLeft, notchSize);
    assert.equal(await desk.focusedWindow(), focusBefore);
    await eventually(() => assertOverlayStates(windows.notch));
    await desk.screenshot("desktop-notch-panel");
  });

  test("a click in another application's window hides the panel; a click in the panel does not", async () => {
    await desk.click(notchTopLeft.x + 100, 300);
    await sleep(500);
    assert.equal(await viewable(windows.notch), true, "a click inside the panel hid it");
    await desk.click(150, 930);
    await hidden(windows.notch);
  });

  test("a left click on the tray icon opens the panel with the focus", async () => {
    const tree = await desk.x("xwininfo", ["-root", "-tree"]);
    const [, w, h, x, y] = tree.match(/\("tray" "tray"\)\s+(\d+)x(\d+)\+\d+\+\d+\s+\+(\d+)\+(\d+)/);
    await sleep(400); // past the open gate of the last opening
    await desk.click(Number(x) + Number(w) / 2, Number(y) + Number(h) / 2);
    await shownAt(windows.notch, notchTopLeft, notchSize);
    await eventually(async () => assert.equal(await desk.focusedWindow(), windows.notch));
    await desk.click(150, 930);
    await hidden(windows.notch);
  });

  test("with the action \"toggle-window\", Alt+Space toggles the panel; three quick presses leave it hidden", async () => {
    await app.stop();
    const configDir = join(home, "config", "app.wendrix.client");
    await mkdir(configDir, { recursive: true });
    await writeFile(join(configDir, "shortcut-action"), "toggle-window\n");
    const { roles } = await startApp();
    windows = { notch: roles.notch[0], bar: roles["quick-task"][0] };

    await desk.key("alt+space");
    await shownAt(windows.notch, notchTopLeft, notchSize);
    await eventually(async () => assert.equal(await desk.focusedWindow(), windows.notch));
    assert.equal(await viewable(windows.bar), false);

    await desk.key("alt+space");
    await hidden(windows.notch);

    await sleep(400); // past the open gate
    // Sent back to back: on a busy machine any delay asked of xdotool may grow past 280 ms.
    await desk.x("xdotool", ["key", "--clearmodifiers", "--delay", "0", "alt+space", "alt+space", "alt+space"]);
    await sleep(800);
    assert.equal(await viewable(windows.notch), false, "the third press within 280 ms of the opening showed the panel");
  });

  test("holding Alt+Space down is one press: the panel opens once and stays open", async () => {
    await sleep(400); // past the open gate
    assert.equal(await viewable(windows.notch), false);
    // The X server repeats a held key (about 25 presses a second after a
    // delay); each repeat that counted would toggle the panel again.
    const samples = [];
    await desk.x("xdotool", ["keydown", "alt+space"]);
    try {
      await sleep(900);
      for (let i = 0; i < 8; i += 1) {
        samples.push(await viewable(windows.notch));
        await sleep(120);
      }
    } finally {
      await desk.x("xdotool", ["keyup", "space", "keyup", "alt"]);
    }
    assert.deepEqual(samples, Array(8).fill(true), "the panel toggled while the shortcut was held");
    await sleep(300);
    assert.equal(await viewable(windows.notch), true);
    await desk.key("alt+space");
    await hidden(windows.notch);
  });

  test("a second application holding Alt+Space makes set-up fail with a clear message", async () => {
    // Its own runtime directory makes it a separate instance, so it reaches set-up.
    const run = await runToEnd(wendrixBinary, [], { ...appEnv(), XDG_RUNTIME_DIR: join(home, "run-2") },
      { timeoutMs: 60000 });
    assert.equal(run.status, 1);
    assert.match(run.stderr, /global shortcut <Alt>space could not be registered: another program holds it/);
    assert.equal(app.exitStatus, null, "the running instance ended");
  });

  test("Quit in the tray menu ends the process with status 0", async () => {
    const tree = await desk.x("xwininfo", ["-root", "-tree"]);
    const [, w, h, x, y] = tree.match(/\("tray" "tray"\)\s+(\d+)x(\d+)\+\d+\+\d+\s+\+(\d+)\+(\d+)/);
    await desk.x("xdotool", ["mousemove", String(Number(x) + Number(w) / 2), String(Number(y) + Number(h) / 2), "click", "3"]);
    await sleep(700);
    await desk.screenshot("desktop-tray-menu");
    // The menu opens above the icon: "Open" then "Quit"; the last item is nearest the icon.
    await desk.key("Up");
    await desk.key("Return");
    const status = await Promise.race([app.exited, sleep(10000).then(() => null)]);
    assert.deepEqual(status, { code: 0, signal: null });
  });
});
