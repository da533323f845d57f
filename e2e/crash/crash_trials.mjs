// Crash trials: `wendrix` processes killed with SIGKILL at random points of writes,
// syncs, sign-ins (vault key switches) and recoveries, on one data directory synced
// with a real `wendrix-server --dev` on loopback. After every trial the workspace must
// open, hold every write a process acknowledged (printed its result for) and have no
// record that its vault key cannot open.
//
//   node e2e/crash/crash_trials.mjs [--trials N] [--seed S]     (default 1000 trials)
//
// Prints the figures of the run and exits 1 when a write was lost, a row became
// unreadable or the workspace failed to open. `runCrashTrials` is what the short CI
// version (e2e/tests/crash_trials.test.mjs) calls.
import { spawn } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { runToEnd } from "../support/processes.mjs";
import { Workspace, wendrixBinary } from "../support/workspace.mjs";

// A small deterministic generator (mulberry32), so a failing seed can be replayed.
function randomSource(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const knownKinds = ["folder", "note", "task_section", "task", "otp_account"];
const stateLists = ["folders", "notes", "taskSections", "tasks", "otpAccounts"];

// Runs `wendrix ARGS` and sends SIGKILL after `killAfterMs` unless it ended first.
// `acknowledged` tells whether it had printed a result (a `wendrix call` prints only
// once its writes are stored) before the kill was sent.
function runAndKill(ws, args, killAfterMs) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(wendrixBinary, [...args, "--data-dir", ws.dataDir], {
      env: ws.wendrixEnv(),
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    let killed = false;
    let acknowledged = false;
    child.stdout.setEncoding("utf8").on("data", (chunk) => (stdout += chunk));
    child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      acknowledged = stdout.trim().length > 0;
      killed = true;
      child.kill("SIGKILL");
    }, killAfterMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      if (!killed) acknowledged = code === 0 && stdout.trim().length > 0;
      resolve({ code, signal, killed, acknowledged, stdout, stderr, ms: Date.now() - started });
    });
  });
}

async function cli(ws, args) {
  const run = await runToEnd(wendrixBinary, [...args, "--data-dir", ws.dataDir], ws.wendrixEnv(), { timeoutMs: 60000 });
  return run;
}

function sqliteCount(dbFile, sql) {
  return new Promise((resolve, reject) => {
    const child = spawn("sqlite3", ["-readonly", dbFile, sql], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.setEncoding("utf8").on("data", (c) => (out += c));
    child.stderr.setEncoding("utf8").on("data", (c) => (err += c));
    child.on("exit", (code) => (code === 0 ? resolve(Number(out.trim())) : reject(new Error(`sqlite3: ${err.trim()}`))));
  });
}

// The trial kinds, with their share of the trials and the command they kill.
function trialKinds(ws, state) {
  return [
    {
      name: "write",
      weight: 35,
      args: () => {
        const title = `crash ${state.nextTitle++}`;
        return { args: ["call", "createInboxTask", JSON.stringify({ title })], title };
      },
      acknowledged: (trial, run) => {
        const id = JSON.parse(run.stdout).id;
        state.expected.set(id, trial.title);
      },
    },
    {
      name: "update",
      weight: 15,
      args: (random) => {
        const ids = [...state.expected.keys()];
        if (ids.length === 0) return null;
        const id = ids[Math.floor(random() * ids.length)];
        const title = `crash ${state.nextTitle++} (renamed)`;
        return { args: ["call", "updateTask", JSON.stringify({ id, patch: { title } })], id, title };
      },
      // A killed update may or may not have landed: until an update is acknowledged,
      // the task may read the acknowledged title or any of the killed ones since.
      unacknowledged: (trial) => {
        if (!state.maybe.has(trial.id)) state.maybe.set(trial.id, new Set());
        state.maybe.get(trial.id).add(trial.title);
      },
      acknowledged: (trial) => {
        state.expected.set(trial.id, trial.title);
        state.maybe.delete(trial.id);
      },
    },
    { name: "sync", weight: 15, args: () => ({ args: ["sync"] }) },
    {
      name: "sign-in",
      weight: 20,
      // Sign-in switches the vault key: a pool of accounts keeps each address under
      // the server's code-request limit.
      before: async () => {
        await cli(ws, ["logout"]);
      },
      args: () => {
        const account = `crash-${state.nextAccount++ % 48}@example.com`;
        return { args: ["login", account, "--use-debug-code"] };
      },
    },
    { name: "recover", weight: 15, args: () => ({ args: ["recover"] }) },
  ];
}

// What one command of each kind takes when it is not killed; kill points are drawn
// from 0 to 1.3 times that.
async function calibrate(ws, kinds, random) {
  const durations = new Map();
  for (const kind of kinds) {
    if (kind.before) await kind.before();
    const trial = kind.args(random);
    if (!trial) continue;
    const run = await runAndKill(ws, trial.args, 60000);
    if (run.code !== 0) throw new Error(`wendrix ${trial.args.join(" ")} failed before any crash: ${run.stderr.trim()}`);
    if (kind.acknowledged) kind.acknowledged(trial, run);
    durations.set(kind.name, run.ms);
  }
  return durations;
}

// Opens the workspace and checks it against what was acknowledged; returns a list
// of problems (empty when all is well).
async function check(ws, state) {
  const problems = [];
  const run = await cli(ws, ["state"]);
  if (run.status !== 0) return [`wendrix state exited with ${run.status}: ${run.stderr.trim()}`];
  const snapshot = JSON.parse(run.stdout);
  const tasks = new Map(snapshot.tasks.map((t) => [t.id, t]));
  for (const [id, title] of state.expected) {
    const task = tasks.get(id);
    const maybe = state.maybe.get(id);
    if (!task) problems.push(`acknowledged task ${id} ("${title}") is missing`);
    else if (task.title !== title && !maybe?.has(task.title)) problems.push(`acknowledged task ${id} reads "${task.title}", not "${title}"`);
  }
  state.lost += problems.length;
  const shown = stateLists.reduce((sum, list) => sum + snapshot[list].length, 0);
  const stored = await sqliteCount(
    join(ws.dataDir, "wendrix.db"),
    `select count(*) from records where kind in (${knownKinds.map((k) => `'${k}'`).join(",")})`,
  );
  if (stored !== shown) {
    state.unreadable += stored - shown;
    problems.push(`${stored - shown} of ${stored} stored records cannot be read`);
  }
  return problems;
}

// Damaged copies that `wendrix recover` keeps beside the database: removed between
// trials so that a long run does not fill the disk.
function removeRecoveryLeftovers(dataDir) {
  for (const name of readdirSync(dataDir)) {
    if (name.startsWith("wendrix.db.") && name.includes("damaged")) rmSync(join(dataDir, name), { force: true });
  }
}

export async function runCrashTrials({ trials = 1000, seed = Date.now() % 100000, log = () => {} } = {}) {
  const random = randomSource(seed);
  const ws = new Workspace({ browser: false });
  const state = { expected: new Map(), maybe: new Map(), nextTitle: 1, nextAccount: 0, lost: 0, unreadable: 0 };
  const figures = { seed, trials, byKind: {}, killed: 0, acknowledgedWrites: 0, lostWrites: 0, unreadableRows: 0, failedOpens: 0, problems: [] };
  const started = Date.now();
  try {
    await ws.startServer();
    const kinds = trialKinds(ws, state);
    const durations = await calibrate(ws, kinds, random);
    figures.calibrationMs = Object.fromEntries(durations);
    const totalWeight = kinds.reduce((sum, k) => sum + k.weight, 0);
    for (let i = 0; i < trials; i++) {
      let pick = random() * totalWeight;
      const kind = kinds.find((k) => (pick -= k.weight) < 0) ?? kinds[0];
      if (kind.before) await kind.before();
      const trial = kind.args(random);
      if (!trial) continue;
      const killAfter = Math.floor(random() * 1.3 * (durations.get(kind.name) ?? 500));
      const run = await runAndKill(ws, trial.args, killAfter);
      const tally = (figures.byKind[kind.name] ??= { trials: 0, killed: 0 });
      tally.trials++;
      if (run.killed) {
        tally.killed++;
        figures.killed++;
      }
      if (run.acknowledged && kind.acknowledged) {
        kind.acknowledged(trial, run);
        if (kind.name === "write" || kind.name === "update") figures.acknowledgedWrites++;
      } else if (kind.unacknowledged) {
        kind.unacknowledged(trial);
      }
      const problems = await check(ws, state);
      if (problems.length) {
        if (problems[0].startsWith("wendrix state exited")) figures.failedOpens++;
        figures.problems.push({ trial: i, kind: kind.name, killAfter, problems });
        log(`trial ${i} (${kind.name}, killed after ${killAfter} ms): ${problems.join("; ")}`);
        if (figures.problems.length >= 10) break; // the first few say enough
      }
      removeRecoveryLeftovers(ws.dataDir);
      if ((i + 1) % 100 === 0) log(`${i + 1} trials, ${figures.killed} killed, ${figures.problems.length} with problems`);
    }
  } finally {
    figures.lostWrites = state.lost;
    figures.unreadableRows = state.unreadable;
    figures.seconds = Math.round((Date.now() - started) / 1000);
    await ws.stop().catch(() => {});
  }
  return figures;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const option = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? Number(process.argv[at + 1]) : fallback;
  };
  const figures = await runCrashTrials({
    trials: option("--trials", 1000),
    seed: option("--seed", Date.now() % 100000),
    log: (line) => console.error(line),
  });
  console.log(JSON.stringify(figures, null, 2));
  process.exit(figures.problems.length ? 1 : 0);
}
