// Figures of the desktop application under Xvfb (Openbox, trayer), over
// several runs, each a fresh start on an empty workspace:
//   - start to tray icon embedded (the icon is in the tray);
//   - Alt+Space to the quick-task bar mapped, and to its page drawn;
//   - memory of the whole application (wendrix and its WebKit processes)
//     with both windows loaded and shown once: RSS and PSS, summed.
//   node e2e/bench/desktop_host.mjs [runs]
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

import { drawnPixels, screen, startDesktop } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, runToEnd, startService } from "../support/processes.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const runs = Number(process.argv[2] ?? 5);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// pid -> parent pid of every process, to find the application's descendants.
function processTree() {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // The process ended while being read.
    }
  }
  return parents;
}

function memoryKiB(rootPid) {
  const parents = processTree();
  const family = new Set([rootPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) if (family.has(parent) && !family.has(pid)) grew = family.add(pid) && true;
  }
  let rss = 0;
  let pss = 0;
  for (const pid of family) {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    rss += Number(rollup.match(/^Rss:\s+(\d+)/m)[1]);
    pss += Number(rollup.match(/^Pss:\s+(\d+)/m)[1]);
  }
  return { rss, pss, processes: family.size };
}

const desk = await startDesktop();
const figures = { tray: [], mapped: [], drawn: [], rss: [], pss: [] };
try {
  for (let run = 0; run < runs; run += 1) {
    const home = makeTempDir("wendrix-bench-home-");
    mkdirSync(join(home, "run"), { mode: 0o700 });
    const env = desk.env({
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_RUNTIME_DIR: join(home, "run"),
      WENDRIX_DATA_DIR: join(home, "data"),
      WENDRIX_SERVER_URL: "http://127.0.0.1:9",
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      LANG: "C.UTF-8",
    });
    const started = Date.now();
    const app = startService("wendrix", wendrixBinary, [], env);
    await eventually(async () => {
      const tree = await desk.x("xwininfo", ["-root", "-tree"]);
      if (!/\("tray" "tray"\)/.test(tree)) throw new Error("no tray icon yet");
    }, { timeoutMs: 60000 });
    figures.tray.push(Date.now() - started);

    const roles = await desk.windowsByRole();
    const bar = roles["quick-task"][0];
    await sleep(3000); // both pages loaded
    const pressed = Date.now();
    await desk.key("alt+space");
    await eventually(async () => {
      if (!(await desk.geometry(bar)).viewable) throw new Error("bar not mapped");
    });
    figures.mapped.push(Date.now() - pressed);
    const area = { x: (screen.width - 720) / 2, y: 72, width: 720, height: 80 };
    await eventually(async () => {
      if ((await drawnPixels(desk, area)) < 500) throw new Error("bar not drawn");
    });
    figures.drawn.push(Date.now() - pressed);
    await desk.key("Escape");

    // Both windows have been shown: the panel by a second start.
    await runToEnd(wendrixBinary, [], env);
    await sleep(1500);
    const memory = memoryKiB(app.pid);
    figures.rss.push(memory.rss / 1024);
    figures.pss.push(memory.pss / 1024);
    await app.stop();
    removeTempDir(home);
    console.log(`run ${run + 1}: tray ${figures.tray.at(-1)} ms, bar mapped ${figures.mapped.at(-1)} ms, ` +
      `drawn ${figures.drawn.at(-1)} ms, ${memory.processes} processes, RSS ${Math.round(memory.rss / 1024)} MiB, ` +
      `PSS ${Math.round(memory.pss / 1024)} MiB`);
  }
} finally {
  await desk.stop();
}
console.log(`median of ${runs}: start to tray icon ${median(figures.tray)} ms; Alt+Space to bar mapped ` +
  `${median(figures.mapped)} ms, drawn ${median(figures.drawn)} ms; memory RSS ${Math.round(median(figures.rss))} MiB, ` +
  `PSS ${Math.round(median(figures.pss))} MiB`);
