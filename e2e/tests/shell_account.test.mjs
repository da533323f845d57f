// Signing in and out from settings: the sign-in dialog's two steps against the
// real development server (which answers the code it sent), the sync that
// follows, and the sign-out confirmation that keeps local data.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { openDialog, openSettings, pressSync, recordSyncStates, syncStatus, waitForShell } from "../support/shell_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const wide = { width: 1180, height: 780 };
const email = "reader@example.com";

function accountRow(page) {
  return page.locator("button.settings-row[data-row=account]");
}

async function assertAccountRow(page, signedIn) {
  assert.equal(await accountRow(page).getAttribute("data-signed-in"), String(signedIn));
  assert.equal((await accountRow(page).locator(".settings-row-label").textContent()).trim(), signedIn ? "Sign out" : "Sign in");
}

// Opens the sign-in dialog from the account row and sends the e-mail; returns
// the code the development server answered, as the dialog shows it.
async function requestTestCode(page, address) {
  await accountRow(page).click();
  const dialog = openDialog(page, "dialog.auth-dialog");
  await dialog.locator("form[data-step=email]").waitFor();
  await dialog.locator("#auth-email").fill(address);
  await dialog.locator(".auth-submit").click();
  await dialog.locator("form[data-step=code]").waitFor();
  const box = (await dialog.locator("button.auth-debug-code").textContent()).trim();
  const match = box.match(/^Test code: (\d{6})$/);
  assert.ok(match, `the test code box reads "${box}"`);
  return match[1];
}

test("the sign-in dialog goes from e-mail to code, shows a wrong code's reason and keeps its step while closed", async (t) => {
  const ws = await useWorkspace(t, { viewport: wide });
  const { page } = ws;
  await waitForShell(page);
  await openSettings(page);
  await assertAccountRow(page, false);

  await accountRow(page).click();
  const dialog = openDialog(page, "dialog.auth-dialog");
  await dialog.waitFor();
  assert.equal((await dialog.locator(".dialog-heading").textContent()).trim(), "Sign in");
  assert.equal((await dialog.locator(".auth-intro").textContent()).trim(), "Your private workspace");
  assert.equal((await dialog.locator(".auth-submit").textContent()).trim(), "Send code");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "auth-email");
  await dialog.locator("#auth-email").fill(email);
  await ws.screenshot("sign-in-email-step");

  await dialog.locator(".auth-submit").click();
  await dialog.locator("form[data-step=code]").waitFor();
  const box = dialog.locator("button.auth-debug-code");
  const firstBox = (await box.textContent()).trim();
  assert.match(firstBox, /^Test code: \d{6}$/);
  assert.equal((await dialog.locator(".auth-back").textContent()).trim(), "← Use another email");
  assert.equal((await dialog.locator(".auth-submit").textContent()).trim(), "Continue");
  assert.equal(await page.evaluate(() => document.activeElement?.id), "auth-code");
  await ws.screenshot("sign-in-code-step");

  // A wrong code: the server's reason, word for word, and no session.
  await dialog.locator("#auth-code").fill("000000");
  await dialog.locator(".auth-submit").click();
  await dialog.locator(".auth-error").waitFor();
  assert.equal((await dialog.locator(".auth-error").textContent()).trim(), "Invalid code");
  assert.ok(await dialog.locator("form[data-step=code]").isVisible());
  assert.ok(await dialog.locator(".auth-submit").isEnabled());
  assert.equal((await ws.apiState()).session, null);
  await ws.screenshot("sign-in-wrong-code");

  // Closed and opened again: the same step, code, test code and error.
  await dialog.locator(".dialog-close").click();
  await dialog.waitFor({ state: "detached" });
  await accountRow(page).click();
  await dialog.locator("form[data-step=code]").waitFor();
  assert.equal(await dialog.locator("#auth-code").inputValue(), "000000");
  assert.equal((await box.textContent()).trim(), firstBox);
  assert.equal((await dialog.locator(".auth-error").textContent()).trim(), "Invalid code");

  // A click on the backdrop closes it too, keeping the fields.
  await page.mouse.click(8, 8);
  await dialog.waitFor({ state: "detached" });
  await accountRow(page).click();
  await dialog.locator("form[data-step=code]").waitFor();

  // Back: the e-mail step with the address kept; code, test code and error gone.
  await dialog.locator(".auth-back").click();
  await dialog.locator("form[data-step=email]").waitFor();
  assert.equal(await dialog.locator("#auth-email").inputValue(), email);
  assert.equal(await dialog.locator(".auth-error").count(), 0);
  await dialog.locator(".auth-submit").click();
  await dialog.locator("form[data-step=code]").waitFor();
  assert.equal(await dialog.locator("#auth-code").inputValue(), "");
  assert.match((await box.textContent()).trim(), /^Test code: \d{6}$/);
  assert.equal(await dialog.locator(".auth-error").count(), 0);
  await assertAccountRow(page, false);
});

test("signing in with the test code syncs, and signing out keeps the local data", async (t) => {
  const ws = await useWorkspace(t, {
    viewport: wide,
    seed: async (seeding) => {
      await seeding.call("createInboxTask", { title: "Water the plants" });
    },
  });
  const { page } = ws;
  await waitForShell(page);
  await openSettings(page);

  const code = await requestTestCode(page, email);
  const dialog = openDialog(page, "dialog.auth-dialog");
  await dialog.locator("button.auth-debug-code").click();
  assert.equal(await dialog.locator("#auth-code").inputValue(), code);
  assert.equal(await page.evaluate(() => document.activeElement?.id), "auth-code");

  const recorder = await recordSyncStates(page);
  await dialog.locator(".auth-submit").click();
  await dialog.waitFor({ state: "detached" });
  await assertAccountRow(page, true);
  // Signing in starts a sync: the status shows it running, then done.
  await eventually(async () => {
    const states = await recorder.states();
    assert.ok(states.includes("syncing|Syncing…"), JSON.stringify(states));
    assert.equal(states.at(-1), "idle|Synced", JSON.stringify(states));
  });
  const served = await ws.apiState();
  assert.equal(served.session?.user?.email, email);
  assert.equal(served.syncState, "idle");
  assert.equal((await ws.state()).session?.user?.email, email);

  // The confirmation: Close and a click on the backdrop both leave the session.
  await accountRow(page).click();
  const confirm = openDialog(page, "dialog.logout-dialog");
  await confirm.waitFor();
  assert.equal((await confirm.locator(".dialog-heading").textContent()).trim(), "Sign out?");
  assert.equal((await confirm.locator(".confirm-note").textContent()).trim(), "Local only");
  assert.equal((await confirm.locator(".confirm-cancel").textContent()).trim(), "Close");
  assert.equal((await confirm.locator(".confirm-accept").textContent()).trim(), "Sign out");
  await ws.screenshot("sign-out-dialog");
  await confirm.locator(".confirm-cancel").click();
  await confirm.waitFor({ state: "detached" });
  await accountRow(page).click();
  await confirm.waitFor();
  await page.mouse.click(8, 8);
  await confirm.waitFor({ state: "detached" });
  await assertAccountRow(page, true);
  assert.equal((await ws.apiState()).session?.user?.email, email);

  await accountRow(page).click();
  await confirm.locator(".confirm-accept").click();
  await confirm.waitFor({ state: "detached" });
  await assertAccountRow(page, false);
  assert.deepEqual(await syncStatus(page), { state: "idle", label: "Synced", name: "Synced" });
  for (const [where, state] of [["served", await ws.apiState()], ["stored", await ws.state()]]) {
    assert.equal(state.session, null, where);
    assert.equal(state.syncState, "idle", where);
    assert.ok(state.tasks.some((task) => task.title === "Water the plants"), `${where}: the task is kept`);
  }
});

test("without a reachable server a signed-out sync does nothing and sign-in shows the transport's reason", async (t) => {
  const ws = await useWorkspace(t, { viewport: wide, server: false });
  const { page } = ws;
  await waitForShell(page);
  const recorder = await recordSyncStates(page);
  await pressSync(page);
  assert.deepEqual(await recorder.states(), ["idle|Synced"]);

  await openSettings(page);
  await accountRow(page).click();
  const dialog = openDialog(page, "dialog.auth-dialog");
  await dialog.locator("#auth-email").fill(email);
  await dialog.locator(".auth-submit").click();
  await dialog.locator(".auth-error").waitFor();
  assert.match((await dialog.locator(".auth-error").textContent()).trim(), /connect/i);
  assert.ok(await dialog.locator("form[data-step=email]").isVisible());
  assert.ok(await dialog.locator(".auth-submit").isEnabled());
  assert.equal((await ws.apiState()).session, null);
});
