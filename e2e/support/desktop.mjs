// A private X11 desktop for one test file: Xvfb on a free display, Openbox as
// the window manager (with a configuration that binds no keys, so Alt+Space is
// free for the application), trayer as the system tray, and helpers that drive
// and read it with xdotool, xprop, xwininfo and ImageMagick's `import`.
//
//   const desk = await startDesktop();
//   try { … desk.x("xdotool", ["key", "alt+space"]) … } finally { await desk.stop(); }
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";

import { makeTempDir, removeTempDir, runToEnd, startService } from "./processes.mjs";
import { artifactsDir } from "./screenshots.mjs";
import { wendrixBinary } from "./workspace.mjs";

export const screen = { width: 1920, height: 1080 };

const openboxConfig = `<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>2</number></desktops>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
`;

export class Desktop {
  constructor(dir, display, services) {
    this.dir = dir;
    this.display = display;
    this.services = services;
  }

  env(extra = {}) {
    return { PATH: process.env.PATH, HOME: this.dir, DISPLAY: this.display, ...extra };
  }

  // The environment of a Wendrix application whose every directory lies in `home`: its
  // own data, settings and runtime directory, no session bus, no reachable server.
  appEnv(home, extra = {}) {
    return this.env({
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_RUNTIME_DIR: join(home, "run"),
      WENDRIX_DATA_DIR: join(home, "data", "wendrix"),
      WENDRIX_SERVER_URL: "http://127.0.0.1:9",
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      LANG: "C.UTF-8",
      ...extra,
    });
  }

  // The workspace of the application living in `home`, as `wendrix state` prints it.
  async wendrixState(home) {
    const run = await runToEnd(wendrixBinary, ["state"], this.appEnv(home));
    if (run.status !== 0) throw new Error(`wendrix state failed: ${run.stderr}`);
    return JSON.parse(run.stdout);
  }

  // Runs an X client to its end; its standard output, trimmed. Fails on a non-zero status.
  async x(command, args, { allowFailure = false } = {}) {
    const run = await runToEnd(command, args, this.env());
    if (run.status !== 0 && !allowFailure) {
      throw new Error(`${command} ${args.join(" ")} failed (status ${run.status}): ${run.stderr}`);
    }
    return allowFailure ? run : run.stdout.trim();
  }

  // Every top-level client window whose WM_WINDOW_ROLE is set, mapped or not: {role: [ids]}.
  async windowsByRole() {
    const tree = await this.x("xwininfo", ["-root", "-tree"]);
    const ids = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "/gm)].map((m) => m[1]);
    const roles = {};
    for (const id of ids) {
      const run = await this.x("xprop", ["-id", id, "WM_WINDOW_ROLE"], { allowFailure: true });
      const role = run.stdout.match(/WM_WINDOW_ROLE\(STRING\) = "(.*)"/)?.[1];
      if (role) (roles[role] ??= []).push(id);
    }
    return roles;
  }

  // {x, y, width, height, viewable} of a window, in root coordinates.
  async geometry(id) {
    const info = await this.x("xwininfo", ["-id", id]);
    const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    return {
      x: number("Absolute upper-left X"),
      y: number("Absolute upper-left Y"),
      width: number("Width"),
      height: number("Height"),
      viewable: /Map State: IsViewable/.test(info),
    };
  }

  // The client window the window manager made active (it holds the keyboard
  // focus), as 0x… hex; null when none is.
  async focusedWindow() {
    const run = await this.x("xdotool", ["getactivewindow"], { allowFailure: true });
    return run.status === 0 ? `0x${Number(run.stdout.trim()).toString(16)}` : null;
  }

  async key(...keys) {
    await this.x("xdotool", ["key", "--clearmodifiers", ...keys]);
  }

  async type(text) {
    await this.x("xdotool", ["type", "--delay", "20", text]);
  }

  async click(x, y) {
    await this.x("xdotool", ["mousemove", String(x), String(y), "click", "1"]);
  }

  // Clicks the tray icon at (x, y) until window `id` is viewable, as a user
  // would: an icon can be in the tray before the application takes its clicks.
  async openFromTray(x, y, id, { timeoutMs = 30000, everyMs = 5000 } = {}) {
    const until = Date.now() + timeoutMs;
    while (Date.now() < until) {
      await this.click(x, y);
      const next = Math.min(until, Date.now() + everyMs);
      while (Date.now() < next) {
        if ((await this.geometry(id)).viewable) return;
        await new Promise((ok) => setTimeout(ok, 100));
      }
    }
    throw new Error(`window ${id} not shown after clicks on the tray icon for ${timeoutMs} ms`);
  }

  // Records every time the window `id` is mapped ("map") or unmapped ("unmap"),
  // in the order the X server made them, from now on (xev). {states(), sync(),
  // stop()}; stop() before the desktop stops.
  async watchMapping(id) {
    const xev = startService(`xev ${id}`, "xev", ["-id", id, "-event", "structure", "-event", "property"], this.env());
    this.services.push(xev);
    // xev has selected the window's events once it reports a property set
    // after it started (set again until it does: it may not have selected yet).
    for (let i = 0; !/_E2E_WATCHED/.test(xev.output()); i += 1) {
      if (i > 100) throw new Error(`xev does not report the events of ${id}; it printed:\n${xev.output()}`);
      await this.x("xprop", ["-id", id, "-f", "_E2E_WATCHED", "8s", "-set", "_E2E_WATCHED", "yes"]);
      await xev.waitForOutput(/_E2E_WATCHED/, 100).catch(() => {});
    }
    let marks = 0;
    return {
      states: () => [...xev.output().matchAll(/^(Map|Unmap)Notify event, serial \d+, synthetic NO/gm)].map((m) => m[1].toLowerCase()),
      // Resolves once every event of the window the X server made before this call has
      // been reported: the server reports a property set after them, in order.
      sync: async () => {
        marks += 1;
        const mark = `_E2E_MARK_${marks}`;
        await this.x("xprop", ["-id", id, "-f", mark, "8s", "-set", mark, "yes"]);
        await xev.waitForOutput(new RegExp(`\\(${mark}\\)`), 10000);
      },
      stop: async () => {
        await xev.stop(1000);
        this.services.splice(this.services.indexOf(xev), 1);
      },
    };
  }

  // Pixels of a root-window area as raw RGB (ImageMagick).
  async pixels({ x, y, width, height }) {
    const file = join(this.dir, "area.rgb");
    await this.x("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "-depth", "8", `rgb:${file}`]);
    return readFile(file);
  }

  // Saves the whole screen as artifacts/NAME.png and returns the path.
  async screenshot(name) {
    await mkdir(artifactsDir, { recursive: true });
    const file = join(artifactsDir, `${name}.png`);
    await this.x("import", ["-window", "root", file]);
    return file;
  }

  async stop() {
    for (const service of [...this.services].reverse()) await service.stop(2000);
    removeTempDir(this.dir);
  }
}

// How many pixels of `area` differ from pure black: a drawn page, not an
// empty transparent window (shown black without a compositor).
export async function drawnPixels(desk, area) {
  const rgb = await desk.pixels(area);
  let drawn = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) if (rgb[i] + rgb[i + 1] + rgb[i + 2] > 30) drawn += 1;
  return drawn;
}

// How many pixels differ between two RGB captures of the same area.
export function changedPixels(before, after) {
  let changed = 0;
  for (let i = 0; i + 2 < before.length; i += 3) {
    if (Math.abs(before[i] - after[i]) + Math.abs(before[i + 1] - after[i + 1]) + Math.abs(before[i + 2] - after[i + 2]) > 30) changed += 1;
  }
  return changed;
}

export async function startDesktop() {
  const dir = makeTempDir("wendrix-desktop-");
  const services = [];
  try {
    const xvfb = startService("Xvfb", "Xvfb",
      ["-displayfd", "1", "-screen", "0", `${screen.width}x${screen.height}x24`, "-nolisten", "tcp"],
      { PATH: process.env.PATH, HOME: dir });
    services.push(xvfb);
    const [, number] = await xvfb.waitForOutput(/^(\d+)\s*$/m, 15000);
    const display = `:${number}`;
    const rc = join(dir, "openbox-rc.xml");
    await writeFile(rc, openboxConfig);
    const env = { PATH: process.env.PATH, HOME: dir, DISPLAY: display };
    services.push(startService("openbox", "openbox", ["--config-file", rc], env));
    services.push(startService("trayer", "trayer",
      ["--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32"], env));
    const desk = new Desktop(dir, display, services);
    // The window manager is up once it has set its supporting window. A loaded machine
    // (two test files at once beside a build) can take many seconds to start it.
    const deadline = Date.now() + 45000;
    for (;;) {
      const run = await desk.x("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { allowFailure: true });
      if (/window id/.test(run.stdout)) break;
      if (Date.now() > deadline) throw new Error("Openbox did not start within 45 s");
      await new Promise((ok) => setTimeout(ok, 50));
    }
    return desk;
  } catch (error) {
    for (const service of services.reverse()) await service.stop(1000);
    removeTempDir(dir);
    throw error;
  }
}
