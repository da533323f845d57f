// Debian's Chromium driven by playwright-core. Playwright never downloads a browser
// here: it launches the system one (`WENDRIX_CHROMIUM` overrides its path).
import { AsyncResource } from "node:async_hooks";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after } from "node:test";

import { chromium } from "playwright-core";

import { makeTempDir, removeTempDir } from "./processes.mjs";

export const chromiumPath = process.env.WENDRIX_CHROMIUM || "/usr/bin/chromium";

// Nothing in the background talks to the network or writes outside the profile.
const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-default-apps",
  "--disable-dev-shm-usage",
];

// Launches a headless Chromium with the environment `env` (a private HOME and
// XDG directories, no session bus), so it reads nothing of the user's.
export async function launchBrowser(env) {
  try {
    return await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs, env });
  } catch (error) {
    throw new Error(`Cannot launch Chromium at ${chromiumPath} (install Debian's chromium, or set WENDRIX_CHROMIUM): ${error.message}`);
  }
}

// One Chromium for the whole test file: each test gets a fresh browser context
// of it (its own cookies, storage, cache, locale, time zone, viewport), which
// isolates tests as well as a browser of their own at a fraction of the
// start-up. The browser has a private HOME and XDG directories of its own.
let fileBrowser = null; // {browser: Promise<Browser>, dir}
let closeHooked = false;

// A hook registered inside a running test belongs to that test; this scope,
// taken while the test file loads its modules, is the file's (the root's).
const fileScope = new AsyncResource("wendrix-file-browser");

// The test file's Chromium, launched on first use and closed after the file's
// last test. Only for code running under node:test; a browser that crashed or
// was closed is launched anew for the next caller.
export function sharedBrowser() {
  if (!closeHooked) {
    closeHooked = true;
    fileScope.runInAsyncScope(() => after(closeSharedBrowser));
  }
  if (!fileBrowser) {
    const dir = makeTempDir("wendrix-chromium-");
    const env = { PATH: process.env.PATH ?? "/usr/bin:/bin", DBUS_SESSION_BUS_ADDRESS: "disabled:", TZ: "UTC" };
    for (const [name, sub] of [["HOME", "home"], ["XDG_CONFIG_HOME", "config"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_RUNTIME_DIR", "runtime"]]) {
      env[name] = join(dir, sub);
      mkdirSync(env[name], { mode: 0o700 });
    }
    const entry = { dir, browser: launchBrowser(env) };
    fileBrowser = entry;
    entry.browser.then(
      (browser) => browser.on("disconnected", () => forget(entry)),
      () => forget(entry),
    );
  }
  return fileBrowser.browser;
}

function forget(entry) {
  if (fileBrowser === entry) fileBrowser = null;
  removeTempDir(entry.dir);
}

async function closeSharedBrowser() {
  const entry = fileBrowser;
  if (!entry) return;
  fileBrowser = null;
  const browser = await entry.browser.catch(() => null);
  if (browser) await browser.close();
  removeTempDir(entry.dir);
}

// Opens `url` in a new page of `context` and waits for its load event. A page
// answered with an error status is an error.
export async function openPage(context, url) {
  const page = await context.newPage();
  const response = await page.goto(url, { waitUntil: "load" });
  if (response && !response.ok()) {
    const body = await response.text().catch(() => "");
    await page.close();
    throw new Error(`${url} answered ${response.status()}: ${body}`);
  }
  return page;
}
