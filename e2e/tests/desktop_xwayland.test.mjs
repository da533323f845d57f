// The desktop host as an X11 client of a Wayland compositor: Weston, headless,
// with XWayland. Weston's X window manager puts windows where it likes unless
// the X window already stands at its place when it asks to be mapped, and it
// draws its own top bar over ordinary windows: the overlays must still hang from
// the top centre of the screen, above everything.
import assert from "node:assert/strict";
import { mkdir, readFile, readdir, rm } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { Desktop, screen } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, runToEnd, startService } from "../support/processes.mjs";
import { artifactsDir } from "../support/screenshots.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const notch = { x: (screen.width - 920) / 2, y: 0, width: 920, height: 650 };
const bar = { x: (screen.width - 720) / 2, y: 72, width: 720, height: 80 };
const topBarHeight = 32; // Weston's desktop-shell panel, drawn above ordinary windows

let dir;
let weston;
let desk;
let app;
const socket = `wl-wendrix-${process.pid}`;

const westonEnv = () => ({ PATH: process.env.PATH, HOME: dir, XDG_RUNTIME_DIR: join(dir, "run") });

// The application's environment: a Wayland session whose compositor offers no
// global shortcut portal (there is no session bus).
const appEnv = () =>
  desk.env({
    GDK_BACKEND: "x11",
    WAYLAND_DISPLAY: socket,
    XDG_SESSION_TYPE: "wayland",
    XDG_RUNTIME_DIR: join(dir, "run"),
    XDG_CONFIG_HOME: join(dir, "home", "config"),
    XDG_DATA_HOME: join(dir, "home", "data"),
    XDG_CACHE_HOME: join(dir, "home", "cache"),
    WENDRIX_DATA_DIR: join(dir, "home", "data", "wendrix"),
    WENDRIX_SERVER_URL: "http://127.0.0.1:9",
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    LANG: "C.UTF-8",
  });

// What the compositor shows (not what the X server holds): raw RGB rows of `area`.
async function composited(area, name) {
  const shots = join(dir, "shots");
  await rm(shots, { recursive: true, force: true });
  await mkdir(shots);
  // It writes wayland-screenshot-<time>.png into its working directory.
  const run = await runToEnd("sh", ["-c", 'cd "$1" && exec weston-screenshooter', "sh", shots],
    { ...westonEnv(), WAYLAND_DISPLAY: socket });
  assert.equal(run.status, 0, `weston-screenshooter failed: ${run.stderr}`);
  const [png] = await readdir(shots);
  assert.ok(png, "weston-screenshooter wrote no file");
  if (name) {
    await mkdir(artifactsDir, { recursive: true });
    await desk.x("convert", [join(shots, png), join(artifactsDir, `${name}.png`)]);
  }
  const rgb = join(dir, "area.rgb");
  await desk.x("convert", [join(shots, png), "-crop", `${area.width}x${area.height}+${area.x}+${area.y}`,
    "-depth", "8", `rgb:${rgb}`]);
  return readFile(rgb);
}

function changedShare(before, after) {
  let changed = 0;
  for (let i = 0; i + 2 < before.length; i += 3) {
    if (Math.abs(before[i] - after[i]) + Math.abs(before[i + 1] - after[i + 1]) + Math.abs(before[i + 2] - after[i + 2]) > 30) changed += 1;
  }
  return changed / (before.length / 3);
}

async function windowOfRole(role) {
  const roles = await desk.windowsByRole();
  assert.ok(roles[role], `no window with role ${role}: ${JSON.stringify(roles)}`);
  return roles[role][0];
}

async function shownAt(id, expected) {
  await eventually(async () => {
    const g = await desk.geometry(id);
    assert.ok(g.viewable, "the window is not shown");
    assert.deepEqual({ x: g.x, y: g.y, width: g.width, height: g.height }, { x: expected.x, y: expected.y,
      width: expected.width, height: expected.height });
  }, { timeoutMs: 20000 });
}

describe("desktop host under XWayland (Weston)", { concurrency: false }, () => {
  before(async () => {
    dir = makeTempDir("wendrix-xwayland-");
    await mkdir(join(dir, "run"), { mode: 0o700 });
    weston = startService("weston", "weston", ["--backend=headless-backend.so", "--use-pixman", "--xwayland",
      `--width=${screen.width}`, `--height=${screen.height}`, `--socket=${socket}`, "--idle-time=0", "--no-config",
      "--debug"], westonEnv());
    const [, display] = await weston.waitForOutput(/xserver listening on display (:\d+)/, 30000);
    desk = new Desktop(dir, display, []);
    // XWayland starts on the first X client; its window manager is up once it
    // has set its supporting window.
    await eventually(async () => {
      const run = await desk.x("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { allowFailure: true });
      assert.match(run.stdout, /window id/);
    }, { timeoutMs: 45000 });
    app = startService("wendrix", wendrixBinary, [], appEnv());
    await eventually(async () => {
      assert.equal(app.exitStatus, null, `the application ended: ${app.output()}`);
      const roles = await desk.windowsByRole();
      assert.ok(roles.notch && roles["quick-task"], `windows so far: ${JSON.stringify(roles)}`);
    }, { timeoutMs: 30000 });
  });

  after(async () => {
    if (app) await app.stop();
    if (weston) await weston.stop(2000);
    if (dir) removeTempDir(dir);
  });

  test("with no shortcut portal, start-up says once that Alt+Space needs an X11 window's focus", async () => {
    await eventually(() => assert.match(app.output(), /^Wendrix: Alt\+Space works only while an X11 window has the focus \(this Wayland desktop offers no global shortcut portal: .+\); the tray icon or starting wendrix again opens the panel$/m));
    assert.equal(app.output().match(/Alt\+Space/g).length, 1, app.output());
  });

  test("a second start opens the panel at the top centre, drawn above the compositor's top bar", async () => {
    const id = await windowOfRole("notch");
    const strip = { x: 0, y: 0, width: screen.width, height: topBarHeight };
    const before = await composited(strip);
    const second = await runToEnd(wendrixBinary, [], appEnv());
    assert.equal(second.status, 0, second.stderr);
    await shownAt(id, notch);
    // The compositor's own picture: the panel's columns of the top bar are
    // covered by it, the columns left of it still show the bar.
    const crop = (rgb, x, width) => {
      const rows = [];
      for (let y = 0; y < topBarHeight; y += 1) rows.push(rgb.subarray((y * screen.width + x) * 3, (y * screen.width + x + width) * 3));
      return Buffer.concat(rows);
    };
    await eventually(async () => {
      const after = await composited(strip);
      const inside = changedShare(crop(before, notch.x + 20, notch.width - 40), crop(after, notch.x + 20, notch.width - 40));
      assert.ok(inside > 0.9, `only ${(inside * 100).toFixed(1)}% of the top bar under the panel is covered`);
      const left = changedShare(crop(before, 0, notch.x - 20), crop(after, 0, notch.x - 20));
      assert.ok(left < 0.05, `${(left * 100).toFixed(1)}% of the top bar left of the panel changed`);
    }, { timeoutMs: 20000 });
    await composited({ x: 0, y: 0, width: 1, height: 1 }, "xwayland-notch-panel");
  });

  test("Alt+Space (sent to the X server) swaps the panel for the quick-task bar, 72 px below the top, centred", async () => {
    const panel = await windowOfRole("notch");
    const id = await windowOfRole("quick-task");
    await desk.key("alt+space");
    await shownAt(id, bar);
    await eventually(async () => assert.equal((await desk.geometry(panel)).viewable, false));
    await eventually(async () => {
      const rgb = await composited({ x: bar.x + 40, y: bar.y + 20, width: bar.width - 80, height: 40 });
      let dark = 0;
      for (let i = 0; i + 2 < rgb.length; i += 3) if (rgb[i] + rgb[i + 1] + rgb[i + 2] < 120) dark += 1;
      assert.ok(dark / (rgb.length / 3) > 0.5, "the compositor does not show the bar's field there");
    }, { timeoutMs: 20000 });
    await composited({ x: 0, y: 0, width: 1, height: 1 }, "xwayland-quick-task-bar");
    await desk.key("Escape");
    await eventually(async () => assert.equal((await desk.geometry(id)).viewable, false));
  });
});
