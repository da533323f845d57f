// Debian's Chromium driven by playwright-core. Playwright never downloads a browser
// here: it launches the system one (`WENDRIX_CHROMIUM` overrides its path).
import { chromium } from "playwright-core";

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
