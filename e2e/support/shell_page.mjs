// Reading the application shell from a page, and the few steps shell tests
// share. Everything goes through what the page shows (DOM, computed styles);
// the interface has no test hooks.

// Waits until start-up has ended: the loading screen is gone and the workspace
// shell (or, in the narrow layout, the services screen) is there.
export async function waitForShell(page) {
  await page.locator(".tab-bar, main.services-screen").first().waitFor();
  await page.locator(".loading-screen").waitFor({ state: "detached" });
}

export async function openSettings(page) {
  await page.locator("#tab-settings").click();
  await page.locator("section.settings-module").waitFor();
}

function trimmedTexts(locator) {
  return locator.evaluateAll((elements) => elements.map((element) => element.textContent.trim()));
}

export function tabLabels(page) {
  return trimmedTexts(page.getByRole("tab"));
}

// The sync button's state and visible label (null when the label is hidden).
export function syncStatus(page) {
  return page.locator("button.sync-button").evaluate((button) => ({
    state: button.dataset.state,
    label: button.querySelector(".sync-label")?.textContent.trim() ?? null,
    name: button.getAttribute("aria-label"),
  }));
}

// Every text of the settings module, shaped like shellTexts[locale].settings.
export async function settingsTexts(page) {
  const module = page.locator("section.settings-module");
  const choices = module.locator("button.shortcut-choice");
  return {
    eyebrow: (await module.locator(".settings-header .eyebrow").textContent()).trim(),
    title: (await module.locator(".settings-title").textContent()).trim(),
    rowLabels: await trimmedTexts(module.locator("button.settings-row .settings-row-label")),
    rowValues: await trimmedTexts(module.locator("button.settings-row .settings-row-value")),
    shortcut: {
      title: (await module.locator(".shortcut-title").textContent()).trim(),
      keys: (await module.locator(".shortcut-keys").textContent()).trim(),
      hint: (await module.locator(".shortcut-hint").textContent()).trim(),
      choices: await choices.evaluateAll((buttons) =>
        buttons.map((button) => ({
          title: button.querySelector(".shortcut-choice-title").textContent.trim(),
          hint: button.querySelector(".shortcut-choice-hint").textContent.trim(),
        })),
      ),
    },
  };
}

export function computedStyle(locator, property) {
  return locator.evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);
}

// Starts recording every state the sync button shows, as "state|label" (label
// or, in the narrow layout, accessible name), from the current one on. A
// transient state such as "syncing" cannot be missed by polling this way.
export async function recordSyncStates(page) {
  await page.evaluate(() => {
    const seen = [];
    const note = () => {
      const button = document.querySelector("button.sync-button");
      if (!button) return;
      const label = button.querySelector(".sync-label")?.textContent.trim() ?? button.getAttribute("aria-label");
      const entry = `${button.dataset.state}|${label}`;
      if (seen[seen.length - 1] !== entry) seen.push(entry);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    window.__e2eSyncStates = seen;
  });
  return { states: () => page.evaluate(() => [...window.__e2eSyncStates]) };
}

// Presses the sync button and waits until the store has answered `syncNow`.
export async function pressSync(page) {
  const answered = page.waitForResponse((response) => new URL(response.url()).pathname === "/api/call/syncNow");
  await page.locator("button.sync-button").click();
  const response = await answered;
  if (!response.ok()) throw new Error(`syncNow answered ${response.status()}: ${await response.text()}`);
}

// The dialog's <dialog> element while it is open (modal), for `selector`
// "dialog.auth-dialog" or "dialog.logout-dialog".
export function openDialog(page, selector) {
  return page.locator(`${selector}[open]`);
}
