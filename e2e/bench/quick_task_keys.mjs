// Figures of the quick-task bar under Xvfb (Openbox), with the application
// started and both pages loaded and another application holding the keyboard
// focus, over several presses of Alt+Space, each
// followed at once by typing a title (one xdotool run, 10 ms between keys, as
// a fast typist), then Return:
//   - Alt+Space to the bar mapped (its MapNotify);
//   - Alt+Space to the bar ready: the window manager has made it the active
//     window, and keys reach its field directly from then on (keys typed
//     before it are held by the host and handed over in order);
//   - characters typed right after the shortcut that reached the task.
// Then the same with the window manager busy for 200 ms after each press.
// Times are from just before xdotool starts (a few ms early).
//   node e2e/bench/quick_task_keys.mjs [presses per phase]
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { startDesktop } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, runToEnd, startService } from "../support/processes.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const presses = Number(process.argv[2] ?? 10);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const max = (values) => Math.max(...values);

// Runs an X client that prints a line per event; keeps each line with the time it arrived.
function watchLines(desk, command, args) {
  const lines = [];
  const child = spawn("stdbuf", ["-oL", command, ...args], { env: desk.env(), stdio: ["ignore", "pipe", "ignore"] });
  let rest = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    const now = performance.now();
    const parts = (rest + chunk).split("\n");
    rest = parts.pop();
    for (const text of parts) lines.push({ at: now, text });
  });
  return {
    // The arrival time of the first line after `since` that matches `pattern`.
    async first(pattern, since, timeoutMs = 10000) {
      const deadline = performance.now() + timeoutMs;
      for (;;) {
        const hit = lines.find((line) => line.at >= since && pattern.test(line.text));
        if (hit) return hit.at;
        if (performance.now() > deadline) throw new Error(`no ${pattern} from ${command}`);
        await sleep(5);
      }
    },
    stop: () => child.kill(),
  };
}

const desk = await startDesktop();
const home = makeTempDir("wendrix-bench-keys-");
mkdirSync(join(home, "run"), { mode: 0o700 });
const env = desk.env({
  XDG_CONFIG_HOME: join(home, "config"),
  XDG_RUNTIME_DIR: join(home, "run"),
  WENDRIX_DATA_DIR: join(home, "data"),
  WENDRIX_SERVER_URL: "http://127.0.0.1:9",
  DBUS_SESSION_BUS_ADDRESS: "disabled:",
  LANG: "C.UTF-8",
});
const app = startService("wendrix", wendrixBinary, [], env);
// Each phase: figures of its presses.
const phases = [
  { name: "window manager at work", pauseMs: 0, mapped: [], ready: [], lost: [], typed: 0 },
  // The window manager busy for 200 ms (stopped with SIGSTOP): keys typed
  // meanwhile would all go to the other application.
  { name: "window manager busy 200 ms", pauseMs: 200, mapped: [], ready: [], lost: [], typed: 0 },
];
const watchers = [];
try {
  const bar = await eventually(async () => {
    const roles = await desk.windowsByRole();
    if (!roles["quick-task"]) throw new Error("no bar yet");
    return roles["quick-task"][0];
  }, { timeoutMs: 60000 });
  await sleep(3000); // both pages loaded
  // The user works in another application, which has the keyboard focus.
  startService("xmessage", "xmessage", ["-geometry", "300x80+40+900", "Another application"], desk.env());
  await sleep(1000);
  const maps = watchLines(desk, "xev", ["-id", bar, "-event", "structure"]);
  const active = watchLines(desk, "xprop", ["-root", "-spy", "_NET_ACTIVE_WINDOW"]);
  watchers.push(maps, active);
  const barId = new RegExp(`window id # 0x0*${bar.replace(/^0x0*/, "")}\\b`);
  const wm = desk.services.find((service) => service.name === "openbox");
  await sleep(300);

  let number = 0;
  for (const phase of phases) {
    for (let press = 0; press < presses; press += 1) {
      number += 1;
      const title = `Task number ${number} typed at once`;
      await desk.click(150, 930);
      await sleep(200);
      const pressed = performance.now();
      if (phase.pauseMs) process.kill(wm.pid, "SIGSTOP");
      try {
        // `type` takes every argument after it as text: Return is a second run.
        await desk.x("xdotool", ["key", "--clearmodifiers", "alt+space", "type", "--delay", "10", title]);
        if (phase.pauseMs) await sleep(Math.max(0, phase.pauseMs - (performance.now() - pressed)));
      } finally {
        if (phase.pauseMs) process.kill(wm.pid, "SIGCONT");
      }
      phase.mapped.push(Math.round((await maps.first(/MapNotify/, pressed)) - pressed));
      phase.ready.push(Math.round((await active.first(barId, pressed)) - pressed));
      await sleep(100);
      await desk.key("Return");
      const arrived = await eventually(async () => {
        const state = JSON.parse((await runToEnd(wendrixBinary, ["state"], env)).stdout);
        const found = state.tasks.find((t) => t.title.endsWith(` ${number} typed at once`));
        if (!found) throw new Error("not filed yet");
        return found.title;
      }, { timeoutMs: 5000 }).catch(() => "");
      phase.typed += title.length;
      phase.lost.push(title.length - (arrived === title ? title.length : arrived.length));
      // A bar that got nothing typed is dismissed.
      if ((await desk.geometry(bar)).viewable) await desk.key("Escape");
      await eventually(async () => {
        if ((await desk.geometry(bar)).viewable) throw new Error("bar still shown");
      });
      await sleep(300);
      console.log(`${phase.name}, press ${press + 1}: mapped ${phase.mapped.at(-1)} ms, ready ${phase.ready.at(-1)} ms, ` +
        `typed "${arrived}"`);
    }
  }
} finally {
  for (const watcher of watchers) watcher.stop();
  await app.stop();
  await desk.stop();
  removeTempDir(home);
}
for (const phase of phases) {
  console.log(`${phase.name}, ${presses} presses: Alt+Space to bar mapped median ${median(phase.mapped)} ms ` +
    `(max ${max(phase.mapped)}); to bar ready median ${median(phase.ready)} ms (max ${max(phase.ready)}); ` +
    `characters lost ${phase.lost.reduce((a, b) => a + b, 0)} of ${phase.typed}`);
}
