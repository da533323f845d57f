// The clipboard history module in an ordinary browser (`wendrix serve`): the
// store's entries newest first, a click copies an entry back through the web
// clipboard and moves it to the top with the "Copied" badge, "×" deletes, and
// nothing polls outside the desktop host.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { waitForShell } from "../support/shell_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const copies = ["first copy", "second\ncopy on two lines", "third copy"];

async function openClipboard(page) {
  await page.locator("#tab-clipboard").click();
  await page.locator("section.clipboard-module").waitFor();
}

function rowTexts(page) {
  return page.locator(".clipboard-row-text").evaluateAll((items) => items.map((item) => item.textContent));
}

test("clipboard rows copy back through the web clipboard, move to the top and can be deleted", async (t) => {
  const ws = await useWorkspace(t, {
    viewport: { width: 1180, height: 780 },
    contextOptions: { permissions: ["clipboard-read", "clipboard-write"] },
    seed: async (w) => {
      for (const text of copies) await w.call("captureClipboard", { text });
    },
  });
  const { page } = ws;
  const calls = [];
  page.on("request", (request) => calls.push(new URL(request.url()).pathname));
  await waitForShell(page);
  await openClipboard(page);

  assert.deepEqual(await rowTexts(page), [...copies].reverse());
  assert.equal(await page.locator(".clipboard-count").textContent(), "3 / 10");
  assert.deepEqual(
    await page.locator(".clipboard-row-number").evaluateAll((items) => items.map((item) => item.textContent)),
    ["01", "02", "03"],
  );
  assert.match(await page.locator(".clipboard-row-time").first().textContent(), /^\d\d:\d\d$/);
  await ws.screenshot("clipboard-dark-en");

  // The oldest entry goes to the web clipboard and to the top.
  await page.locator(".clipboard-row-main").nth(2).click();
  await eventually(async () => assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "first copy"));
  await eventually(async () => assert.deepEqual(await rowTexts(page), ["first copy", "third copy", "second\ncopy on two lines"]));
  assert.equal((await page.locator(".clipboard-row").first().locator(".clipboard-copied").textContent()).trim(), "Copied");
  // The badge goes after 2.4 s.
  await page.locator(".clipboard-copied").waitFor({ state: "detached", timeout: 4000 });

  // Deleting the entry showing the badge hides it and removes the entry.
  await page.locator(".clipboard-row-main").nth(1).click();
  await eventually(async () => assert.deepEqual(await rowTexts(page), ["third copy", "first copy", "second\ncopy on two lines"]));
  await page.locator(".clipboard-row").first().locator(".clipboard-copied").waitFor();
  await page.locator(".clipboard-row").first().locator(".clipboard-remove").click();
  await eventually(async () => assert.deepEqual(await rowTexts(page), ["first copy", "second\ncopy on two lines"]));
  assert.equal(await page.locator(".clipboard-copied").count(), 0);
  assert.equal(await page.locator(".clipboard-remove").first().getAttribute("aria-label"), "Delete");
  await eventually(async () => assert.deepEqual((await ws.state()).clipboardItems.map((i) => i.text), ["first copy", "second\ncopy on two lines"]));

  // Outside the host nothing polls: no call but the ones the clicks made.
  assert.ok(calls.every((path) => !path.includes("read_clipboard_update")), calls.join(" "));
  assert.ok(calls.every((path) => !path.endsWith("/captureClipboard")), calls.join(" "));

  for (let left = await page.locator(".clipboard-row").count(); left > 0; left -= 1) {
    await page.locator(".clipboard-remove").first().click();
    await eventually(async () => assert.equal(await page.locator(".clipboard-row").count(), left - 1));
  }
  assert.deepEqual(
    await page.locator(".clipboard-empty p").evaluateAll((items) => items.map((item) => item.textContent.trim())),
    ["01—10", "Copied text will appear here automatically."],
  );
  assert.equal(await page.locator(".clipboard-count").textContent(), "0 / 10");
});
