// Child processes and temporary directories that must not outlive a test file.
//
// Every service runs as the leader of its own process group, so stopping it also
// ends whatever it started. Services and directories are registered here; when the
// test process exits (normally, on an uncaught error, or on SIGINT/SIGTERM from the
// runner) whatever is still registered is killed and removed synchronously. Child
// handles are unreferenced, so a test that forgets to stop a workspace cannot keep
// its file's process alive forever: it exits, and the exit hook cleans up.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const liveGroups = new Set(); // pids of process-group leaders still running
const liveDirs = new Set();
let hooksInstalled = false;

function cleanUpNow() {
  for (const pid of liveGroups) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // The group is already gone.
    }
  }
  liveGroups.clear();
  for (const dir of liveDirs) rmSync(dir, { recursive: true, force: true });
  liveDirs.clear();
}

function installHooks() {
  if (hooksInstalled) return;
  hooksInstalled = true;
  process.on("exit", cleanUpNow);
  for (const [signal, number] of [["SIGINT", 2], ["SIGTERM", 15]]) {
    process.on(signal, () => {
      cleanUpNow();
      process.exit(128 + number);
    });
  }
}

// A new private directory under the system's temporary directory, removed at exit
// at the latest.
export function makeTempDir(prefix) {
  installHooks();
  const dir = mkdtempSync(join(tmpdir(), prefix));
  liveDirs.add(dir);
  return dir;
}

export function removeTempDir(dir) {
  rmSync(dir, { recursive: true, force: true });
  liveDirs.delete(dir);
}

// A running service: `output()` is everything it printed so far (stdout and
// stderr interleaved as received), `exited` settles with {code, signal}.
export class Service {
  constructor(name, child) {
    this.name = name;
    this.child = child;
    this.pid = child.pid;
    this.text = "";
    this.listeners = new Set();
    this.exitStatus = null;
    this.exited = new Promise((resolve) => {
      child.on("exit", (code, signal) => {
        liveGroups.delete(this.pid);
        this.exitStatus = { code, signal };
        for (const listener of this.listeners) listener();
        resolve(this.exitStatus);
      });
    });
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding("utf8");
      stream.on("data", (chunk) => {
        this.text += chunk;
        for (const listener of this.listeners) listener();
      });
      stream.unref?.();
    }
    child.unref();
  }

  output() {
    return this.text;
  }

  // Waits until the output matches `pattern` and returns the match. Fails when the
  // process exits first or nothing matches within `timeoutMs`.
  waitForOutput(pattern, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const match = this.text.match(pattern);
        if (match) return done(() => resolve(match));
        if (this.exitStatus) {
          return done(() => reject(new Error(`${this.name} exited (${describe(this.exitStatus)}) before printing ${pattern}; it printed:\n${this.text}`)));
        }
      };
      const timer = setTimeout(() => done(() => reject(new Error(`${this.name} printed no ${pattern} within ${timeoutMs} ms; it printed:\n${this.text}`))), timeoutMs);
      const done = (settle) => {
        clearTimeout(timer);
        this.listeners.delete(check);
        settle();
      };
      this.listeners.add(check);
      check();
    });
  }

  // Sends SIGTERM to the whole group and waits up to `graceMs` for the leader to
  // exit; then SIGKILL. Returns the leader's exit status and whether it had to be
  // killed. Safe to call more than once.
  async stop(graceMs = 5000) {
    if (this.exitStatus) return { ...this.exitStatus, killed: false };
    signalGroup(this.pid, "SIGTERM");
    let timer;
    const inTime = await Promise.race([
      this.exited.then(() => true),
      new Promise((resolve) => (timer = setTimeout(() => resolve(false), graceMs))),
    ]);
    clearTimeout(timer);
    // Whatever the leader left behind in its group goes too.
    signalGroup(this.pid, "SIGKILL");
    const status = await this.exited;
    return { ...status, killed: !inTime };
  }
}

function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // The group is already gone.
  }
}

export function describe(status) {
  return status.signal ? `signal ${status.signal}` : `status ${status.code}`;
}

// Starts `command` in a process group of its own with exactly the environment `env`.
export function startService(name, command, args, env) {
  installHooks();
  const child = spawn(command, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  if (child.pid === undefined) {
    // spawn reports a missing binary asynchronously; the pid tells at once.
    throw new Error(`Cannot start ${name}: ${command} could not be executed`);
  }
  liveGroups.add(child.pid);
  return new Service(name, child);
}

// Runs a command to its end: {status, signal, stdout, stderr}. A run longer than
// `timeoutMs` is killed and reported as an error.
export function runToEnd(command, args, env, { input, timeoutMs = 30000 } = {}) {
  installHooks();
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, detached: true, stdio: ["pipe", "pipe", "pipe"] });
    if (child.pid === undefined) return reject(new Error(`Cannot run ${command}`));
    liveGroups.add(child.pid);
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (c) => (stdout += c));
    child.stderr.setEncoding("utf8").on("data", (c) => (stderr += c));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      signalGroup(child.pid, "SIGKILL");
    }, timeoutMs);
    child.on("close", (status, signal) => {
      clearTimeout(timer);
      liveGroups.delete(child.pid);
      if (timedOut) {
        return reject(new Error(`${command} ${args.join(" ")} did not finish within ${timeoutMs} ms; stderr:\n${stderr}`));
      }
      resolve({ status, signal, stdout, stderr });
    });
    // A command that never reads its input may exit before it is written (EPIPE);
    // its exit status is what counts.
    child.stdin.on("error", () => {});
    child.stdin.end(input ?? "");
  });
}
