// A private Wendrix for one test: a fresh `wendrix-server --dev` (own database), a
// fresh `wendrix serve` (own data directory) pointed at it, and a fresh browser
// context of a headless Chromium with one page open on the served address
// (useWorkspace: of the test file's one Chromium; startWorkspace: of its own).
//
//   const ws = await startWorkspace({ locale: "ru-RU", viewport: { width: 700, height: 780 },
//                                     settings: { "wendrix.theme": "light" } });
//   try { await ws.page.… } finally { await ws.stop(); }
//
// or, inside a node:test test, `const ws = await useWorkspace(t, options)`, which
// stops it when the test ends, passed or not.
//
// Isolation: every process gets a temporary HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR, and `DBUS_SESSION_BUS_ADDRESS=disabled:`, so no
// Secret Service answers and `wendrix` keeps its vault key in `credentials.json`
// inside the temporary data directory: a test never touches the user's keyring,
// settings or data. Nothing of the caller's environment is passed on but PATH.
//
// Options (all optional):
//   settings       {key: "text"} written to settings.json before `wendrix serve` starts
//   seed           async (ws) => …, run before `wendrix serve` starts; ws.call/ws.runCli
//                  work on the data directory then (the server is already up)
//   systemLocale   LANG and LC_ALL of the wendrix processes, e.g. "ru_RU.UTF-8"
//                  (default: LANG=C.UTF-8, which the client reads as English)
//   timezone       TZ of the wendrix processes and the browser's time zone (default "UTC")
//   env            more variables for the wendrix processes; undefined removes one
//   server         false: no wendrix-server; WENDRIX_SERVER_URL names a closed port
//   serverArgs     more arguments for wendrix-server, e.g. ["--max-body-bytes", "200000"]
//   browser        false: no Chromium (HTTP-only tests)
//   open           false: no page is opened (ws.page stays null)
//   locale, viewport, colorScheme   of the browser context (default "en-US", 1280x800)
//   contextOptions any other Playwright browser-context options
//   sharedBrowser  true: the context is one of the test file's Chromium (browser.mjs;
//                  useWorkspace sets it), closed with the workspace
//
// Binaries: WENDRIX_BINARY and WENDRIX_SERVER_BINARY, defaulting to the build tree
// (build/native/wendrix, build/server/wendrix-server); WENDRIX_CHROMIUM, default
// /usr/bin/chromium.
import { accessSync, constants, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { launchBrowser, openPage, sharedBrowser } from "./browser.mjs";
import { rawRequest } from "./http.mjs";
import { describe, makeTempDir, removeTempDir, runToEnd, startService } from "./processes.mjs";
import { saveScreenshot } from "./screenshots.mjs";

export { openPage, rawRequest, saveScreenshot };

const repoDir = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

export const wendrixBinary = process.env.WENDRIX_BINARY || join(repoDir, "build", "native", "wendrix");
export const serverBinary = process.env.WENDRIX_SERVER_BINARY || join(repoDir, "build", "server", "wendrix-server");

const startTimeoutMs = 15000;

function requireExecutable(file, variable) {
  try {
    accessSync(file, constants.X_OK);
  } catch {
    throw new Error(`${file} is not an executable: build it (bash scripts/build.sh) or set ${variable}`);
  }
}

// A loopback port nobody listens on: a client pointed there fails at once.
async function closedPort() {
  const probe = net.createServer();
  await new Promise((ok, fail) => probe.once("error", fail).listen(0, "127.0.0.1", ok));
  const { port } = probe.address();
  await new Promise((ok) => probe.close(ok));
  return port;
}

export class Workspace {
  constructor(options) {
    this.options = options;
    this.root = makeTempDir("wendrix-e2e-");
    this.home = join(this.root, "home");
    this.configHome = join(this.root, "config");
    this.dataHome = join(this.root, "data");
    this.dataDir = join(this.dataHome, "app.wendrix.client");
    this.settingsFile = join(this.configHome, "app.wendrix.client", "settings.json");
    for (const dir of [this.home, this.configHome, this.dataHome, join(this.root, "cache"), join(this.root, "runtime"), join(this.root, "server")]) {
      mkdirSync(dir, { recursive: true, mode: 0o700 });
    }
    this.server = null; // the wendrix-server Service
    this.serverUrl = null;
    this.serve = null; // the `wendrix serve` Service
    this.port = null;
    this.origin = null; // http://127.A.B.C:PORT, the address serve printed
    this.token = null;
    this.url = null; // the printed address, with the token
    this.browser = null;
    this.ownsBrowser = false;
    this.context = null;
    this.page = null;
    this.stopping = null;
  }

  // The environment shared by every process of this workspace.
  baseEnv() {
    return {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: this.home,
      XDG_CONFIG_HOME: this.configHome,
      XDG_DATA_HOME: this.dataHome,
      XDG_CACHE_HOME: join(this.root, "cache"),
      XDG_RUNTIME_DIR: join(this.root, "runtime"),
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      TZ: this.options.timezone ?? "UTC",
    };
  }

  wendrixEnv() {
    const env = { ...this.baseEnv(), WENDRIX_SERVER_URL: this.serverUrl, LANG: "C.UTF-8" };
    if (this.options.systemLocale) {
      env.LANG = this.options.systemLocale;
      env.LC_ALL = this.options.systemLocale;
    }
    for (const [name, value] of Object.entries(this.options.env ?? {})) {
      if (value === undefined) delete env[name];
      else env[name] = String(value);
    }
    return env;
  }

  async startServer() {
    if (this.options.server === false) {
      this.serverUrl = `http://127.0.0.1:${await closedPort()}`;
      return;
    }
    requireExecutable(serverBinary, "WENDRIX_SERVER_BINARY");
    const db = join(this.root, "server", "wendrix-server.db");
    this.server = startService("wendrix-server", serverBinary, ["--listen", "127.0.0.1:0", "--db", db, "--dev", ...(this.options.serverArgs ?? [])], this.baseEnv());
    const [, url] = await this.server.waitForOutput(/^wendrix-server listening on (http:\/\/\S+)$/m, startTimeoutMs);
    this.serverUrl = url;
  }

  writeSettings(settings) {
    for (const [key, value] of Object.entries(settings)) {
      if (typeof value !== "string") throw new Error(`Setting ${key} must be text, not ${JSON.stringify(value)}`);
    }
    mkdirSync(dirname(this.settingsFile), { recursive: true, mode: 0o700 });
    writeFileSync(this.settingsFile, JSON.stringify(settings, null, 2) + "\n", { mode: 0o600 });
  }

  // The settings file as `wendrix` left it ({} when there is none).
  readSettings() {
    try {
      return JSON.parse(readFileSync(this.settingsFile, "utf8"));
    } catch (error) {
      if (error.code === "ENOENT") return {};
      throw error;
    }
  }

  // Starts `wendrix serve` on the data directory and waits until it answers.
  async startServe() {
    requireExecutable(wendrixBinary, "WENDRIX_BINARY");
    this.serve = startService("wendrix serve", wendrixBinary, ["serve", "--data-dir", this.dataDir], this.wendrixEnv());
    const [, printed] = await this.serve.waitForOutput(/^Open (http:\/\/\S+)$/m, startTimeoutMs);
    const address = new URL(printed);
    this.url = printed;
    this.origin = address.origin;
    this.port = Number(address.port);
    this.token = address.searchParams.get("token");
    if (!this.token) throw new Error(`wendrix serve printed an address without a token: ${printed}`);
    const deadline = Date.now() + startTimeoutMs;
    for (;;) {
      const answer = await this.request("/api/state").catch((error) => ({ status: 0, text: error.message }));
      if (answer.status === 200) return;
      if (this.serve.exitStatus || Date.now() > deadline) {
        throw new Error(`wendrix serve does not answer /api/state (${answer.status} ${answer.text}); it printed:\n${this.serve.output()}`);
      }
      await new Promise((ok) => setTimeout(ok, 50));
    }
  }

  // Stops `wendrix serve` and starts it again on the same data directory. The
  // address, port and token change: pages must open ws.url (or ws.pageUrl()) again.
  async restart() {
    const problem = await this.stopService(this.serve);
    if (problem) throw new Error(problem);
    await this.startServe();
  }

  async startBrowser() {
    if (this.options.browser === false) return;
    // Under node:test (useWorkspace) the file's one Chromium; otherwise one of its own.
    if (this.options.sharedBrowser) {
      this.browser = await sharedBrowser();
      this.ownsBrowser = false;
    } else {
      this.browser = await launchBrowser(this.baseEnv());
      this.ownsBrowser = true;
    }
    this.context = await this.browser.newContext({
      locale: this.options.locale ?? "en-US",
      viewport: this.options.viewport ?? { width: 1280, height: 800 },
      timezoneId: this.options.timezone ?? "UTC",
      ...(this.options.colorScheme ? { colorScheme: this.options.colorScheme } : {}),
      ...this.options.contextOptions,
    });
    if (this.options.open !== false) this.page = await openPage(this.context, this.url);
  }

  // The served address of `path` with this run's token.
  pageUrl(path = "/") {
    const url = new URL(path, this.origin);
    url.searchParams.set("token", this.token);
    return url.href;
  }

  // A new page of the browser context on `path` (with the token).
  openPage(path = "/") {
    if (!this.context) throw new Error("This workspace has no browser (started with browser: false)");
    return openPage(this.context, this.pageUrl(path));
  }

  screenshot(name, options) {
    if (!this.page) throw new Error("This workspace has no page to photograph");
    return saveScreenshot(this.page, name, options);
  }

  // One HTTP request to `wendrix serve` carrying the token in X-Wendrix-Token
  // (`headers` may replace or add any header; `"X-Wendrix-Token": null` leaves it
  // out): {status, headers, text, json}.
  request(path, { method = "GET", headers = {}, body } = {}) {
    return rawRequest(this.origin + path, { method, headers: { "X-Wendrix-Token": this.token, ...headers }, body });
  }

  // GET /api/state, which must answer 200.
  async apiState() {
    const answer = await this.request("/api/state");
    if (answer.status !== 200) throw new Error(`/api/state answered ${answer.status}: ${answer.text}`);
    return answer.json;
  }

  // POST /api/call/OP; returns `result`, throws with the error text otherwise.
  async apiCall(operation, args = {}) {
    const answer = await this.request(`/api/call/${operation}`, { method: "POST", body: args, headers: { "Content-Type": "application/json" } });
    if (answer.status !== 200) throw new Error(`${operation} answered ${answer.status}: ${answer.text}`);
    return answer.json.result;
  }

  // Runs `wendrix ARGS --data-dir DIR` with this workspace's environment:
  // {status, stdout, stderr}. `input` goes to its standard input.
  runCli(args, { input } = {}) {
    requireExecutable(wendrixBinary, "WENDRIX_BINARY");
    return runToEnd(wendrixBinary, [...args, "--data-dir", this.dataDir], this.wendrixEnv(), { input });
  }

  // `wendrix call OP JSON`: the printed result; throws with its message when refused.
  async call(operation, args = {}) {
    const run = await this.runCli(["call", operation, JSON.stringify(args)]);
    if (run.status !== 0) throw new Error(`wendrix call ${operation} exited with ${run.status}: ${run.stderr.trim()}`);
    return JSON.parse(run.stdout);
  }

  // `wendrix state`: the workspace as stored on disk.
  async state() {
    const run = await this.runCli(["state"]);
    if (run.status !== 0) throw new Error(`wendrix state exited with ${run.status}: ${run.stderr.trim()}`);
    return JSON.parse(run.stdout);
  }

  serverOutput() {
    return this.server ? this.server.output() : "";
  }

  // Stops `service`; returns a description of what went wrong, or null.
  async stopService(service) {
    if (!service) return null;
    const status = await service.stop();
    if (status.killed) return `${service.name} did not stop within 5 s of SIGTERM and was killed; it printed:\n${service.output()}`;
    if (status.code !== 0) return `${service.name} ended with ${describe(status)}; it printed:\n${service.output()}`;
    return null;
  }

  // Closes the browser, stops both services and removes every temporary file, also
  // when one step fails; then reports every failure at once. Safe to call twice.
  stop() {
    this.stopping ??= (async () => {
      const problems = [];
      if (this.context && !this.ownsBrowser) {
        await this.context.close().catch((error) => problems.push(`Closing the browser context failed: ${error.message}`));
      }
      if (this.browser && this.ownsBrowser) {
        await this.browser.close().catch((error) => problems.push(`Closing Chromium failed: ${error.message}`));
      }
      for (const service of [this.serve, this.server]) {
        const problem = await this.stopService(service).catch((error) => error.message);
        if (problem) problems.push(problem);
      }
      removeTempDir(this.root);
      if (problems.length) throw new Error(problems.join("\n"));
    })();
    return this.stopping;
  }
}

// Starts a workspace; see the top of this file for the options.
export async function startWorkspace(options = {}) {
  const ws = new Workspace(options);
  try {
    await ws.startServer();
    if (options.settings) ws.writeSettings(options.settings);
    if (options.seed) await options.seed(ws);
    await ws.startServe();
    await ws.startBrowser();
    return ws;
  } catch (error) {
    await ws.stop().catch((cleanup) => {
      error.message += `\n(and while cleaning up: ${cleanup.message})`;
    });
    throw error;
  }
}

// startWorkspace inside a node:test test `t`, stopped when that test ends. Its
// browser context is a fresh one of the file's one Chromium (browser.mjs).
export async function useWorkspace(t, options = {}) {
  const ws = await startWorkspace({ sharedBrowser: true, ...options });
  t.after(() => ws.stop());
  return ws;
}
