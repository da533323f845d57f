// The desktop host under a real X server: Xvfb, Openbox and a system tray,
// driven with xdotool like a user at the keyboard and mouse.
//
// Two applications, one after the other on the same display: one with the
// shortcut's default action (the quick-task bar), one with "toggle-window".
// Each is started by its group before the group's first step, so any step can
// run alone (--test-name-pattern). The steps of a group share its application
// and run in order; each starts from rest (the application running, both
// overlays hidden), which it restores first when an earlier step left it
// otherwise (and starts the application anew when an earlier step ended it),
// and a failure names the earlier step that failed, if any.
import assert from "node:assert/strict";
import { writeFile, mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { changedPixels, drawnPixels, screen, startDesktop } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, runToEnd, startService } from "../support/processes.mjs";
import { inboxId } from "../support/tasks_page.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const notchSize = { width: 920, height: 650 };
const barSize = { width: 720, height: 80 };
const notchTopLeft = { x: (screen.width - notchSize.width) / 2, y: 0 };
const barTopLeft = { x: (screen.width - barSize.width) / 2, y: 72 };
const otherApplication = { x: 150, y: 930 }; // inside the xmessage window
const openGateMs = 280; // an opening of the panel within 280 ms of the last accepted one is refused
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

let desk;

async function viewable(id) {
  return (await desk.geometry(id)).viewable;
}

async function hidden(id) {
  await eventually(async () => assert.equal(await viewable(id), false, "the window still shows"), { timeoutMs: 10000 });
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

async function trayIcon() {
  const tree = await desk.x("xwininfo", ["-root", "-tree"]);
  const found = tree.match(/\("tray" "tray"\)\s+(\d+)x(\d+)\+\d+\+\d+\s+\+(\d+)\+(\d+)/);
  assert.ok(found, "no tray icon in the tray");
  const [, w, h, x, y] = found.map(Number);
  return { x: x + w / 2, y: y + h / 2 };
}

// One application with its own home (data, settings, runtime directory) and
// the steps that share it. `shortcutAction`: the content of its
// "shortcut-action" file (none when undefined).
function applicationGroup({ shortcutAction } = {}) {
  const app = {
    home: null,
    service: null,
    windows: null, // {notch, bar}: window ids
    roles: null, // what start-up found: role -> [ids]
    started: 0,
    lastOpening: 0, // when a panel opening was last seen accepted (Date.now())
    failed: null, // the name of the last step that failed
  };

  app.env = (extra = {}) =>
    desk.env({
      XDG_CONFIG_HOME: join(app.home, "config"),
      XDG_DATA_HOME: join(app.home, "data"),
      XDG_CACHE_HOME: join(app.home, "cache"),
      XDG_RUNTIME_DIR: join(app.home, "run"),
      WENDRIX_DATA_DIR: join(app.home, "data", "wendrix"),
      // Nothing here signs in: a closed port stands in for the server.
      WENDRIX_SERVER_URL: "http://127.0.0.1:9",
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      LANG: "C.UTF-8",
      ...extra,
    });

  app.cli = async (...args) => {
    const run = await runToEnd(wendrixBinary, args, app.env());
    assert.equal(run.status, 0, `wendrix ${args.join(" ")} failed: ${run.stderr}`);
    return JSON.parse(run.stdout);
  };

  // Root tasks of the inbox, top first.
  app.inboxTitles = async () => {
    const state = await app.cli("state");
    return state.tasks
      .filter((t) => t.sectionId === inboxId && !t.deleted && t.parentTaskId === null)
      .sort((a, b) => a.order - b.order)
      .map((t) => t.title);
  };

  app.start = async () => {
    app.started = Date.now();
    app.service = startService("wendrix", wendrixBinary, [], app.env());
    const service = app.service;
    app.roles = await eventually(async () => {
      assert.equal(service.exitStatus, null, `the application ended: ${service.output()}`);
      const found = await desk.windowsByRole();
      assert.ok(found.notch && found["quick-task"], `windows so far: ${JSON.stringify(found)}`);
      return found;
    }, { timeoutMs: 30000 });
    app.windows = { notch: app.roles.notch[0], bar: app.roles["quick-task"][0] };
    app.lastOpening = 0;
  };

  // Returns once no opening of the panel can be refused by the open gate.
  app.pastOpenGate = async () => {
    const wait = app.lastOpening + openGateMs + 120 - Date.now();
    if (wait > 0) await sleep(wait);
  };

  // The panel was seen shown: its opening was accepted no later than now.
  app.openingSeen = () => {
    app.lastOpening = Date.now();
  };

  // The application runs and both overlays are hidden.
  async function toRest() {
    if (!app.service || app.service.exitStatus) await app.start();
    for (const id of [app.windows.notch, app.windows.bar]) {
      if (await viewable(id)) {
        await desk.click(otherApplication.x, otherApplication.y);
        await hidden(id);
      }
    }
  }

  before(async () => {
    app.home = makeTempDir("wendrix-desktop-home-");
    await mkdir(join(app.home, "run"), { mode: 0o700 });
    await mkdir(join(app.home, "run-2"), { mode: 0o700 });
    if (shortcutAction !== undefined) {
      const configDir = join(app.home, "config", "app.wendrix.client");
      await mkdir(configDir, { recursive: true });
      await writeFile(join(configDir, "shortcut-action"), `${shortcutAction}\n`);
    }
    await app.cli("call", "createInboxTask", JSON.stringify({ title: "Older task" }));
    await app.start();
  });

  after(async () => {
    if (app.service) await app.service.stop();
    if (app.home) removeTempDir(app.home);
  });

  const step = (name, body) =>
    test(name, async () => {
      const earlier = app.failed ? ` (after the earlier step "${app.failed}" failed)` : "";
      try {
        try {
          await toRest();
        } catch (error) {
          error.message = `The application could not be brought to rest before this step: ${error.message}`;
          throw error;
        }
        await body(app);
      } catch (error) {
        app.failed = name;
        error.message += earlier;
        throw error;
      }
    });
  return step;
}

describe("desktop host", { concurrency: false }, () => {
  before(async () => {
    desk = await startDesktop();
    // Another application's window to click in.
    startService("xmessage", "xmessage", ["-geometry", "300x80+40+900", "Another application"], desk.env());
  });

  after(async () => {
    if (desk) await desk.stop();
  });

  describe("with the quick-task bar on Alt+Space", { concurrency: false }, () => {
    const step = applicationGroup();

    step("after start-up exactly the two overlays exist, both hidden, and the tray icon is embedded", async (app) => {
      await eventually(trayIcon, { timeoutMs: 30000 });
      console.log(`# start to tray icon embedded: ${Date.now() - app.started} ms`);
      // The declared "main" window goes in set-up's last step, which has run
      // once the tray icon is embedded (that takes the main loop's turns).
      const roles = await desk.windowsByRole();
      assert.deepEqual(Object.keys(roles).sort(), ["notch", "quick-task"]);
      assert.deepEqual(roles.notch, [app.windows.notch]);
      assert.deepEqual(roles["quick-task"], [app.windows.bar]);
      assert.equal(await viewable(app.windows.notch), false);
      assert.equal(await viewable(app.windows.bar), false);
    });

    step("Alt+Space shows the bar 72 px below the top, centred and focused; Return files the task and hides it", async (app) => {
      const before = await app.inboxTitles();
      const pressed = Date.now();
      await desk.key("alt+space");
      await eventually(async () => assert.ok(await viewable(app.windows.bar)), { timeoutMs: 10000 });
      console.log(`# Alt+Space to bar mapped: ${Date.now() - pressed} ms`);
      await shownAt(app.windows.bar, barTopLeft, barSize);
      await eventually(async () => assert.equal(await desk.focusedWindow(), app.windows.bar));
      assert.equal(await viewable(app.windows.notch), false);
      await eventually(() => assertOverlayStates(app.windows.bar));
      await desk.screenshot("desktop-quick-task-bar");

      await desk.type("  Call the plumber ");
      await desk.key("Return");
      await eventually(async () => assert.deepEqual(await app.inboxTitles(), ["Call the plumber", ...before]),
        { timeoutMs: 15000 });
      await hidden(app.windows.bar);
    });

    step("Escape hides the bar and files nothing", async (app) => {
      const before = await app.inboxTitles();
      await desk.key("alt+space");
      await shownAt(app.windows.bar, barTopLeft, barSize);
      await eventually(async () => assert.equal(await desk.focusedWindow(), app.windows.bar));
      await desk.type("Never mind");
      await desk.key("Escape");
      await hidden(app.windows.bar);
      // A task filed after it: once it is stored, anything Escape filed would be too.
      await desk.key("alt+space");
      await shownAt(app.windows.bar, barTopLeft, barSize);
      await eventually(async () => assert.equal(await desk.focusedWindow(), app.windows.bar));
      await desk.type("Filed after Escape");
      await desk.key("Return");
      await eventually(async () => assert.equal((await app.inboxTitles())[0], "Filed after Escape"), { timeoutMs: 15000 });
      assert.deepEqual(await app.inboxTitles(), ["Filed after Escape", ...before], "Escape filed a task");
      await hidden(app.windows.bar);
    });

    step("text typed right after Alt+Space reaches the bar whole, every time", async (app) => {
      const before = await app.inboxTitles();
      const titles = ["Pay the rent on time", "Book the dentist", "Water the plants today"];
      for (const title of titles) {
        await desk.click(otherApplication.x, otherApplication.y); // typing in another application
        // One xdotool run: the shortcut and the typing follow each other without
        // a pause, as fast as a quick typist. (`type` takes every argument after
        // it as text, so Return is a second run.)
        await desk.x("xdotool", ["key", "--clearmodifiers", "alt+space", "type", "--delay", "15", title]);
        await desk.key("Return");
        await eventually(async () => assert.equal((await app.inboxTitles())[0], title), { timeoutMs: 15000 });
        await hidden(app.windows.bar);
      }
      assert.deepEqual(await app.inboxTitles(), [...titles].reverse().concat(before));
    });

    step("text typed right after Alt+Space waits for a slow window manager and reaches the bar whole", async (app) => {
      // Another application has the keyboard focus; the window manager, which
      // maps and focuses the bar, is busy for a moment: every key typed in that
      // moment would go to the other application.
      await desk.click(otherApplication.x, otherApplication.y);
      const wm = desk.services.find((service) => service.name === "openbox");
      const title = "Typed while the bar was on its way";
      process.kill(wm.pid, "SIGSTOP");
      try {
        await desk.x("xdotool", ["key", "--clearmodifiers", "alt+space", "type", "--delay", "15", title]);
        await sleep(200); // how long the window manager stays busy after the typing
      } finally {
        process.kill(wm.pid, "SIGCONT");
      }
      await shownAt(app.windows.bar, barTopLeft, barSize);
      await desk.key("Return");
      await eventually(async () => assert.equal((await app.inboxTitles())[0], title), { timeoutMs: 15000 });
      await hidden(app.windows.bar);
    });

    step("a second start shows the panel at the top centre without taking the focus, and exits", async (app) => {
      await app.pastOpenGate();
      const focusBefore = await desk.focusedWindow();
      const second = await runToEnd(wendrixBinary, [], app.env());
      assert.equal(second.status, 0, second.stderr);
      await shownAt(app.windows.notch, notchTopLeft, notchSize);
      app.openingSeen();
      assert.equal(await desk.focusedWindow(), focusBefore);
      await eventually(() => assertOverlayStates(app.windows.notch));
      await desk.screenshot("desktop-notch-panel");
    });

    step("a click in another application's window hides the panel; a click in the panel does not", async (app) => {
      await app.pastOpenGate();
      const second = await runToEnd(wendrixBinary, [], app.env());
      assert.equal(second.status, 0, second.stderr);
      await shownAt(app.windows.notch, notchTopLeft, notchSize);
      app.openingSeen();
      const mapping = await desk.watchMapping(app.windows.notch);
      try {
        // The Settings tab: the click's effect on the page shows that it was
        // handled, and with it whatever the click would have hidden.
        const content = { x: notchTopLeft.x, y: 120, width: notchSize.width, height: 400 };
        const before = await desk.pixels(content);
        await desk.click(notchTopLeft.x + 501, 64);
        await eventually(async () => {
          assert.deepEqual(mapping.states(), [], "a click inside the panel hid it");
          const changed = changedPixels(before, await desk.pixels(content));
          assert.ok(changed > 1000, `the panel did not show its Settings (${changed} pixels changed)`);
        });
        assert.deepEqual(mapping.states(), [], "a click inside the panel hid it");
        assert.equal(await viewable(app.windows.notch), true, "a click inside the panel hid it");
        await desk.click(otherApplication.x, otherApplication.y);
        await hidden(app.windows.notch);
        assert.deepEqual(mapping.states(), ["unmap"]);
      } finally {
        await mapping.stop();
      }
    });

    step("a left click on the tray icon opens the panel with the focus", async (app) => {
      const icon = await trayIcon();
      await app.pastOpenGate();
      await desk.click(icon.x, icon.y);
      await shownAt(app.windows.notch, notchTopLeft, notchSize);
      app.openingSeen();
      await eventually(async () => assert.equal(await desk.focusedWindow(), app.windows.notch));
      await desk.click(otherApplication.x, otherApplication.y);
      await hidden(app.windows.notch);
    });
  });

  describe("with the action \"toggle-window\" on Alt+Space", { concurrency: false }, () => {
    const step = applicationGroup({ shortcutAction: "toggle-window" });

    step("Alt+Space toggles the panel; three quick presses leave it hidden", async (app) => {
      await app.pastOpenGate();
      await desk.key("alt+space");
      await shownAt(app.windows.notch, notchTopLeft, notchSize);
      app.openingSeen();
      await eventually(async () => assert.equal(await desk.focusedWindow(), app.windows.notch));
      assert.equal(await viewable(app.windows.bar), false);

      await desk.key("alt+space");
      await hidden(app.windows.notch);

      // Three presses back to back: the first opens the panel, the second hides
      // it, and the third, within 280 ms of the opening, is refused. A fourth,
      // once the gate is past, must then open the panel; had the third opened
      // it, the fourth hides it. Seen in the window's map and unmap events,
      // the fourth press's own change tells the two apart once it has been
      // handled (the first two may leave no event: a window hidden again
      // before the window manager mapped it never was).
      // The machine decides how soon the third press is handled after the
      // first; later than 280 ms it rightly opens the panel, and the trial is
      // run again. Without the gate every trial ends hidden.
      const trials = [];
      for (let trial = 1; trial <= 5; trial += 1) {
        await app.pastOpenGate();
        const mapping = await desk.watchMapping(app.windows.notch);
        let states;
        try {
          await desk.x("xdotool", ["key", "--clearmodifiers", "--delay", "0", "alt+space", "alt+space", "alt+space"]);
          app.openingSeen(); // the first press was sent by now; handled a little later
          await sleep(openGateMs + 400);
          const handled = mapping.states().length;
          await desk.key("alt+space");
          // Refused too when the machine handled the first press very late: run again.
          const changed = await eventually(() => assert.ok(mapping.states().length > handled), { timeoutMs: 5000 })
            .then(() => true, () => false);
          states = changed ? mapping.states() : [...mapping.states(), "no change"];
        } finally {
          await mapping.stop();
        }
        trials.push(states);
        if (states.at(-1) === "map") break;
        await hidden(app.windows.notch);
        app.openingSeen(); // an opening may have been accepted until now
      }
      assert.equal(trials.at(-1).at(-1), "map",
        `the third press within 280 ms of the opening showed the panel in every trial (map and unmap events of each): ${JSON.stringify(trials)}`);
      await shownAt(app.windows.notch, notchTopLeft, notchSize);
      app.openingSeen();
      await desk.key("alt+space");
      await hidden(app.windows.notch);
    });

    step("holding Alt+Space down is one press: the panel opens once and stays open", async (app) => {
      await app.pastOpenGate();
      const mapping = await desk.watchMapping(app.windows.notch);
      try {
        // The X server repeats a held key (about 25 presses a second after a
        // delay); each repeat that counted would toggle the panel again.
        await desk.x("xdotool", ["keydown", "alt+space"]);
        try {
          await sleep(1800); // held past the auto-repeat delay, for many repeats
        } finally {
          await desk.x("xdotool", ["keyup", "space", "keyup", "alt"]);
        }
        await shownAt(app.windows.notch, notchTopLeft, notchSize);
        app.openingSeen();
        // One more press hides it; once that is seen, every repeat before it has been handled.
        await app.pastOpenGate();
        await desk.key("alt+space");
        await hidden(app.windows.notch);
        assert.deepEqual(mapping.states(), ["map", "unmap"], "the panel toggled while the shortcut was held");
      } finally {
        await mapping.stop();
      }
    });

    step("a second application holding Alt+Space makes set-up fail with a clear message", async (app) => {
      // Its own runtime directory makes it a separate instance, so it reaches set-up.
      const run = await runToEnd(wendrixBinary, [], app.env({ XDG_RUNTIME_DIR: join(app.home, "run-2") }),
        { timeoutMs: 60000 });
      assert.equal(run.status, 1);
      assert.match(run.stderr, /global shortcut <Alt>space could not be registered: another program holds it/);
      assert.equal(app.service.exitStatus, null, "the running instance ended");
    });

    step("Quit in the tray menu ends the process with status 0", async (app) => {
      const icon = await trayIcon();
      // The menu opens above the icon: "Open" then "Quit"; the last item is nearest the icon.
      const menuArea = { x: screen.width - 400, y: screen.height - 300, width: 400, height: 260 };
      const before = await desk.pixels(menuArea);
      await desk.x("xdotool", ["mousemove", String(icon.x), String(icon.y), "click", "3"]);
      await eventually(async () => {
        const changed = changedPixels(before, await desk.pixels(menuArea));
        assert.ok(changed > 500, `no menu above the tray icon (${changed} pixels changed)`);
      });
      await desk.screenshot("desktop-tray-menu");
      await desk.key("Up");
      await desk.key("Return");
      let timer;
      const late = new Promise((ok) => (timer = setTimeout(() => ok(null), 10000)));
      const status = await Promise.race([app.service.exited, late]);
      clearTimeout(timer); // a pending timer would keep the file's process alive
      assert.deepEqual(status, { code: 0, signal: null }, "the application did not end within 10 s");
    });
  });
});
