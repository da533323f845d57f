// The desktop host on a desktop with a session bus: a private dbus-daemon on
// which wendrix_fake_desktop_bus plays the desktop's side (a StatusNotifier
// tray's watcher, the portal's GlobalShortcuts interface) and the real
// `wendrix` under Xvfb, Openbox and trayer (support/desktop.mjs).
//
// Tray: with a StatusNotifier host the icon registers as a StatusNotifierItem
// and its exported menu's "Open" opens the panel; without one (none started,
// or the host going away) the XEmbed icon shows in trayer.
// Shortcut in a Wayland session: bound through the portal, whose activation
// shows the quick-task bar; without a portal, or when it refuses, one notice
// line and the X11 grab.
// Settings: the autostart switch, reached by keyboard, writes and removes the
// entry in ~/.config/autostart.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { copyFile, mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";

import { screen, startDesktop, drawnPixels } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, runToEnd, startService } from "../support/processes.mjs";
import { artifactsDir } from "../support/screenshots.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const fakeBusBinary = process.env.WENDRIX_FAKE_DESKTOP_BUS ||
  join(dirname(wendrixBinary), "platform", "wendrix_fake_desktop_bus");
const notchSize = { width: 920, height: 650 };
const notchTopLeft = { x: (screen.width - notchSize.width) / 2, y: 0 };
const barTopLeft = { x: (screen.width - 720) / 2, y: 72 };
const portalPath = "/org/freedesktop/portal/desktop";

// A bus with nothing on it but what the test starts: no service is ever activated.
const busConfig = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

let desk;

async function viewable(id) {
  return (await desk.geometry(id)).viewable;
}

// The XEmbed icon in trayer, when there is one.
async function xembedIcon() {
  const tree = await desk.x("xwininfo", ["-root", "-tree"]);
  return /\("tray" "tray"\)\s+\d+x\d+\+/.test(tree);
}

// The centre of the XEmbed icon in trayer.
async function xembedIconCentre() {
  const tree = await desk.x("xwininfo", ["-root", "-tree"]);
  const found = tree.match(/\("tray" "tray"\)\s+(\d+)x(\d+)\+\d+\+\d+\s+\+(\d+)\+(\d+)/);
  assert.ok(found, "no tray icon in the tray");
  const [, w, h, x, y] = found.map(Number);
  return { x: x + w / 2, y: y + h / 2 };
}

async function shown(id, topLeft, timeoutMs = 30000) {
  await eventually(async () => {
    const g = await desk.geometry(id);
    assert.ok(g.viewable, "the window is not shown");
    assert.deepEqual({ x: g.x, y: g.y }, topLeft);
    assert.ok(await drawnPixels(desk, { ...topLeft, width: 400, height: 60 }) > 500, "the page is not drawn yet");
  }, { timeoutMs });
}

// One application with a private session bus and its own home. `services`:
// the arguments of wendrix_fake_desktop_bus (none: nothing on the bus).
// `env`: more of the application's environment.
async function startApplication({ services = null, env = {} } = {}) {
  const home = makeTempDir("wendrix-bus-home-");
  await mkdir(join(home, "run"), { mode: 0o700 });
  const config = join(home, "bus.conf");
  await writeFile(config, busConfig);
  const bus = startService("dbus-daemon", "dbus-daemon", ["--config-file", config, "--nofork", "--print-address=1"],
    { PATH: process.env.PATH, HOME: home });
  const [, address] = await bus.waitForOutput(/^(unix:\S+)\s*$/m);
  const appEnv = desk.appEnv(home, { DBUS_SESSION_BUS_ADDRESS: address, ...env });
  const app = { home, bus, address, env: appEnv, fake: null, service: null, windows: null };
  if (services) {
    app.fake = startService("fake desktop bus", fakeBusBinary, services, appEnv);
    await app.fake.waitForOutput(/^ready$/m);
  }
  app.service = startService("wendrix", wendrixBinary, [], appEnv);
  const roles = await eventually(async () => {
    assert.equal(app.service.exitStatus, null, `the application ended: ${app.service.output()}`);
    const found = await desk.windowsByRole();
    assert.ok(found.notch && found["quick-task"], `windows so far: ${JSON.stringify(found)}`);
    return found;
  }, { timeoutMs: 60000 });
  app.windows = { notch: roles.notch[0], bar: roles["quick-task"][0] };
  app.gdbus = async (...args) => {
    const run = await runToEnd("gdbus", ["call", "--session", ...args], appEnv);
    assert.equal(run.status, 0, `gdbus call ${args.join(" ")}: ${run.stderr}`);
    return run.stdout.trim();
  };
  app.stop = async () => {
    await app.service.stop();
    if (app.fake) await app.fake.stop();
    await bus.stop();
    removeTempDir(home);
  };
  return app;
}

// The lines the application printed on standard error that say "Wendrix:".
const notices = (app) => app.service.output().split("\n").filter((line) => line.startsWith("Wendrix:"));

describe("desktop host on a session bus", { concurrency: false }, () => {
  before(async () => {
    assert.ok(existsSync(fakeBusBinary), `${fakeBusBinary} is missing: build it (bash scripts/build.sh)`);
    desk = await startDesktop();
  });

  after(async () => {
    if (desk) await desk.stop();
  });

  test("with a StatusNotifier host the icon registers and its menu's Open opens the panel; when the host goes, the XEmbed icon shows", async () => {
    const app = await startApplication({ services: ["--watcher"] });
    try {
      const [, name, path] = await app.fake.waitForOutput(/^item (\S+) (\S+)$/m, 45000).catch((error) => {
        error.message += `\nThe application printed:\n${app.service.output()}`;
        throw error;
      });
      const property = (member) => app.gdbus("--dest", name, "--object-path", path, "--method",
        "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", member);
      assert.match(await property("Title"), /'Wendrix'/);
      assert.match(await property("Status"), /'Active'/);
      const iconName = (await property("IconName")).match(/<'([^']*)'>/)[1];
      const themePath = (await property("IconThemePath")).match(/<'([^']*)'>/)[1];
      const image = join(themePath, `${iconName}.png`);
      assert.ok(existsSync(image), `the icon the host is told to show is missing: ${image}`);
      assert.deepEqual([...readFileSync(image).subarray(1, 4)].map((c) => String.fromCharCode(c)).join(""), "PNG");
      await mkdir(artifactsDir, { recursive: true });
      await copyFile(image, join(artifactsDir, "tray-status-notifier-icon.png"));
      // No XEmbed icon beside it: the host shows the item.
      await new Promise((ok) => setTimeout(ok, 1500));
      assert.equal(await xembedIcon(), false, "an XEmbed icon shows although a StatusNotifier host answered");

      // The host reads the menu over com.canonical.dbusmenu and reports a click on "Open".
      const menuPath = (await property("Menu")).match(/objectpath '([^']*)'/)[1];
      const layout = await app.gdbus("--dest", name, "--object-path", menuPath, "--method",
        "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]");
      const labels = [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map(([, id, label]) => ({ id, label }));
      assert.deepEqual(labels.map((item) => item.label), ["Open", "Quit"]);
      const open = labels.find((item) => item.label === "Open");
      await app.gdbus("--dest", name, "--object-path", menuPath, "--method", "com.canonical.dbusmenu.Event",
        "--", open.id, "clicked", "<0>", "0");
      await shown(app.windows.notch, notchTopLeft);

      // The tray goes away (its panel restarts, the user removes it): the XEmbed icon takes over.
      await app.fake.stop();
      app.fake = null;
      await eventually(async () => assert.ok(await xembedIcon(), "no XEmbed icon after the host went away"),
        { timeoutMs: 20000 });
    } finally {
      await app.stop();
    }
  });

  test("with a session bus but no StatusNotifier host the XEmbed icon shows, and start-up says nothing", async () => {
    const app = await startApplication();
    try {
      await eventually(async () => assert.ok(await xembedIcon(), "no XEmbed icon in the tray"), { timeoutMs: 30000 });
      await desk.screenshot("tray-xembed");
      assert.deepEqual(notices(app), []);
    } finally {
      await app.stop();
    }
  });

  test("in a Wayland session the shortcut is bound through the portal and its activation shows the quick-task bar", async () => {
    const app = await startApplication({
      services: ["--portal"],
      env: { XDG_SESSION_TYPE: "wayland", WAYLAND_DISPLAY: "wayland-wendrix-test" },
    });
    try {
      await app.fake.waitForOutput(/^bound wendrix-shortcut ALT\+space$/m, 30000);
      assert.equal(await viewable(app.windows.bar), false);
      await app.gdbus("--dest", "org.freedesktop.portal.Desktop", "--object-path", portalPath, "--method",
        "org.wendrix.FakePortal.Press", "wendrix-shortcut");
      await shown(app.windows.bar, barTopLeft);
      await eventually(async () => assert.equal(await desk.focusedWindow(), app.windows.bar));
      // The portal has the key: nothing grabbed it on the X server.
      await desk.key("Escape");
      await eventually(async () => assert.equal(await viewable(app.windows.bar), false));
      // Another application's window has the focus: the key press reaches it only when
      // no grab on the X server takes it first.
      const other = startService("xev keys", "xev", ["-geometry", "200x100+40+700", "-event", "keyboard"], desk.env());
      try {
        const [, otherWindow] = await other.waitForOutput(/^Outer window is (0x[0-9a-f]+)/m);
        await eventually(async () => {
          if ((await desk.focusedWindow()) !== otherWindow) await desk.click(140, 760);
          assert.equal(await desk.focusedWindow(), otherWindow);
        });
        await desk.key("alt+space");
        await other.waitForOutput(/^KeyPress event.*\n.*\n.*\(keysym 0x20, space\)/m).catch((error) => {
          error.message = `the X11 grab is in place beside the portal: ${error.message}`;
          throw error;
        });
      } finally {
        await other.stop();
      }
      assert.equal(await viewable(app.windows.bar), false, "the X11 grab is in place beside the portal");
      assert.deepEqual(notices(app), []);
    } finally {
      await app.stop();
    }
  });

  const fallbacks = [
    ["no portal on the bus", null, /this Wayland desktop offers no global shortcut portal/],
    ["a portal that refuses the shortcut", ["--portal", "--refuse-shortcuts"],
      /the desktop's global shortcut portal did not bind it: the portal could not bind the shortcut/],
  ];
  for (const [name, services, reason] of fallbacks) {
    test(`in a Wayland session with ${name}: one notice line, and the X11 grab and a second start still work`, async () => {
      const app = await startApplication({
        services,
        env: { XDG_SESSION_TYPE: "wayland", WAYLAND_DISPLAY: "wayland-wendrix-test" },
      });
      try {
        await eventually(() => assert.equal(notices(app).length, 1, app.service.output()), { timeoutMs: 30000 });
        const [line] = notices(app);
        assert.match(line, /^Wendrix: Alt\+Space works only while an X11 window has the focus \(/);
        assert.match(line, reason);
        assert.match(line, /\); the tray icon or starting wendrix again opens the panel$/);
        await desk.key("alt+space");
        await shown(app.windows.bar, barTopLeft);
        await desk.key("Escape");
        await eventually(async () => assert.equal(await viewable(app.windows.bar), false));
        const second = await runToEnd(wendrixBinary, [], app.env);
        assert.equal(second.status, 0, second.stderr);
        await shown(app.windows.notch, notchTopLeft);
        assert.equal(notices(app).length, 1, app.service.output());
      } finally {
        await app.stop();
      }
    });
  }

  test("the autostart switch in Settings is reached by keyboard and writes and removes the autostart entry", async () => {
    const app = await startApplication();
    const entry = join(app.home, "config", "autostart", "wendrix.desktop");
    try {
      // Opened with the focus from the tray icon, as a user would.
      const icon = await eventually(xembedIconCentre, { timeoutMs: 30000 });
      // The icon can be in the tray before the application takes its clicks: click again,
      // as a user would, and start wendrix a second time (which also opens the panel) when
      // the clicks opened nothing.
      try {
        await eventually(async () => {
          if (!(await desk.geometry(app.windows.notch)).viewable) await desk.click(icon.x, icon.y);
          await shown(app.windows.notch, notchTopLeft, 5000);
        }, { timeoutMs: 20000 });
      } catch {
        const second = await runToEnd(wendrixBinary, [], app.env);
        assert.equal(second.status, 0, second.stderr);
        await shown(app.windows.notch, notchTopLeft);
      }
      await desk.click(notchTopLeft.x + 501, 64); // the Settings tab
      await eventually(async () => assert.equal(await desk.focusedWindow(), app.windows.notch));
      await new Promise((ok) => setTimeout(ok, 800));
      await desk.screenshot("settings-card-linux");
      // From the Settings tab: the sync button, the three rows, the two shortcut rows, the switch.
      for (let i = 0; i < 7; i += 1) await desk.key("Tab");
      await desk.key("space");
      await eventually(() => assert.ok(existsSync(entry), "no autostart entry after the switch was turned on"));
      const content = readFileSync(entry, "utf8");
      assert.match(content, /^\[Desktop Entry\]\nType=Application\nName=Wendrix\n/);
      const exec = content.match(/^Exec=(.*)$/m)[1];
      assert.equal(exec, wendrixBinary.includes(" ") ? `"${wendrixBinary}"` : wendrixBinary);
      await new Promise((ok) => setTimeout(ok, 1000)); // the page draws the answer after the file is written
      await desk.screenshot("settings-card-linux-autostart-on");
      await desk.key("space");
      await eventually(() => assert.ok(!existsSync(entry), "the autostart entry is still there after switching off"));
    } finally {
      await app.stop();
    }
  });
});
