// The translator module against the real `wendrix serve` and `wendrix-server`: the
// offline dictionary (the server's default), signed out, and a LibreTranslate-compatible
// service on loopback that errs or stalls (a small fake in this file).
import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { waitForShell } from "../support/shell_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const wide = { width: 1180, height: 780 };
const clipboard = { permissions: ["clipboard-read", "clipboard-write"] };

async function signIn(ws, email) {
  const { debug_code: code } = await ws.apiCall("requestCode", { email });
  await ws.apiCall("login", { email, code });
}

async function openTranslator(page) {
  await waitForShell(page);
  await page.locator("#tab-translator").click();
  await page.locator(".translator-card").waitFor();
}

const field = (page) => page.locator("textarea.translator-input");
const output = (page) => page.locator("[data-role=output]");
const status = (page) => page.locator("[data-role=status]");
const text = async (locator) => (await locator.textContent()).trim();
// A toolbar side as "Name CODE".
const language = (page, side) =>
  page.locator(`[data-role=${side}-language] span`).evaluateAll((spans) => spans.map((s) => s.textContent.trim()).join(" "));

// A fake LibreTranslate: POST /translate answers "[target] q", or 500, or nothing until
// released, as `mode` says.
async function startFakeService(t) {
  const fake = { mode: "translate", requests: [], waiting: [] };
  const server = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const json = JSON.parse(body);
      fake.requests.push(json);
      const answer = (status, value) => {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(value));
      };
      if (fake.mode === "error") answer(500, { error: "the model is not loaded" });
      else if (fake.mode === "stall") fake.waiting.push(() => answer(200, { translatedText: "late" }));
      else answer(200, { translatedText: `[${json.target}] ${json.q}` });
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  fake.url = `http://127.0.0.1:${server.address().port}`;
  t.after(async () => {
    for (const release of fake.waiting) release();
    server.closeAllConnections();
    await new Promise((ok) => server.close(ok));
  });
  return fake;
}

test("a signed-in user translates a word with the dictionary, swaps, pastes and copies", async (t) => {
  const ws = await useWorkspace(t, { viewport: wide, contextOptions: clipboard });
  const { page } = ws;
  await signIn(ws, "words@example.com");
  await openTranslator(page);
  assert.equal(await page.evaluate(() => document.activeElement?.className), "translator-input");
  assert.equal(await language(page, "source"), "English EN");
  assert.equal(await language(page, "target"), "Russian RU");
  assert.equal(await text(output(page)), "Translation");
  assert.ok(await page.locator("button[title='Copy translation']").isDisabled());

  await field(page).pressSequentially("dog");
  await eventually(async () => assert.equal(await text(output(page)), "собака"));
  assert.equal(await text(page.locator("[data-role=count]")), "3 / 5000");
  assert.equal(await text(status(page)), "");

  await page.getByRole("button", { name: "Swap languages" }).click();
  assert.equal(await field(page).inputValue(), "собака");
  assert.equal(await language(page, "source"), "Russian RU");
  await eventually(async () => assert.equal(await text(output(page)), "dog"));

  await page.locator("button[title='Copy translation']").click();
  await eventually(async () => assert.equal(await text(status(page)), "Copied"));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "dog");

  // Paste takes the newest history entry, not what the system clipboard holds.
  await ws.apiCall("captureClipboard", { text: "older" });
  await ws.apiCall("captureClipboard", { text: "дом" });
  await eventually(async () => assert.equal((await ws.apiState()).clipboardItems.length, 2));
  // The page's copy of the history follows the store's: paste again until it has the new entry.
  await eventually(async () => {
    await page.getByRole("button", { name: "Paste" }).click();
    assert.equal(await field(page).inputValue(), "дом");
  });
  await eventually(async () => assert.equal(await text(output(page)), "house"));

  // A sentence the dictionary does not know: its 503 shows as the module's own message.
  await field(page).fill("Собака спит дома.");
  await eventually(async () => assert.equal(await text(status(page)), "Translation is temporarily unavailable"));
  assert.equal(await text(output(page)), "Translation");
});

test("signed out, any text shows Sign in to use translation at once and sends nothing", async (t) => {
  const ws = await useWorkspace(t, { viewport: wide });
  const { page } = ws;
  await openTranslator(page);
  const sent = [];
  page.on("request", (request) => sent.push(new URL(request.url()).pathname));
  await page.clock.install();
  // Read one frame after the input, long before the 420 ms a request waits for.
  const shown = await field(page).evaluate(async (element) => {
    element.value = "dog";
    element.dispatchEvent(new Event("input"));
    await new Promise((ok) => requestAnimationFrame(ok));
    return document.querySelector("[data-role=status]").textContent.trim();
  });
  assert.equal(shown, "Sign in to use translation");
  // The quiet time passes at once; a request it let go would leave before this later one.
  await page.clock.runFor(1000);
  const later = page.waitForRequest((request) => new URL(request.url()).pathname === "/after-the-quiet-time");
  await page.evaluate(() => void fetch("/after-the-quiet-time").catch(() => {}));
  await later;
  assert.deepEqual(sent.filter((path) => path === "/api/call/translateText"), []);
  assert.equal(await text(status(page)), "Sign in to use translation");
  assert.equal(await text(output(page)), "Translation");
  await ws.screenshot("translator-signed-out");
});

test("a service that errs or stalls shows Translation is temporarily unavailable and never blocks the view", async (t) => {
  const fake = await startFakeService(t);
  const ws = await useWorkspace(t, {
    viewport: wide,
    serverArgs: ["--translation-url", fake.url, "--translation-timeout", "3"],
  });
  const { page } = ws;
  await signIn(ws, "service@example.com");
  await openTranslator(page);

  await field(page).fill("Good morning");
  await eventually(async () => assert.equal(await text(output(page)), "[ru] Good morning"));

  fake.mode = "error";
  await field(page).fill("Good evening");
  await eventually(async () => assert.equal(await text(status(page)), "Translation is temporarily unavailable"));
  assert.equal(await text(output(page)), "Translation");

  fake.mode = "stall";
  const sent = fake.requests.length;
  await field(page).fill("Good night");
  await eventually(() => assert.equal(fake.requests.length, sent + 1));
  assert.ok(await page.locator(".translator-spinner").isVisible());
  // While the service stalls the view takes input, swaps and switches modules.
  await field(page).pressSequentially(", Ann");
  assert.equal(await text(page.locator("[data-role=count]")), "15 / 5000");
  await page.getByRole("button", { name: "Swap languages" }).click();
  assert.equal(await language(page, "source"), "Russian RU");
  await page.getByRole("button", { name: "Swap languages" }).click();
  await eventually(() => assert.ok(fake.requests.length >= sent + 2, `${fake.requests.length - sent} requests`));
  await ws.screenshot("translator-waiting");
  // The server gives up on the service after its time-out and answers 503.
  await eventually(async () => assert.equal(await text(status(page)), "Translation is temporarily unavailable"), { timeoutMs: 15000 });
  assert.equal(await text(output(page)), "Translation");
  assert.equal(await field(page).inputValue(), "Good night, Ann");
});

for (const [theme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ru"], ["light", "ru"]]) {
  test(`looks right in the ${theme} theme in ${locale}`, async (t) => {
    const ws = await useWorkspace(t, { viewport: wide, settings: { "wendrix.theme": theme, "wendrix.locale": locale } });
    const { page } = ws;
    await signIn(ws, "looks@example.com");
    await openTranslator(page);
    await field(page).fill("all of a sudden");
    await eventually(async () => assert.equal(await text(output(page)), "вдруг"));
    await ws.screenshot(`translator-${theme}-${locale}`);
  });
}

test("narrow windows stack the panes", async (t) => {
  const ws = await useWorkspace(t, { viewport: { width: 700, height: 900 } });
  const { page } = ws;
  await waitForShell(page);
  await page.locator("button.service-card[data-module=translator]").click();
  await page.locator(".translator-card").waitFor();
  const [input, out] = await page.locator(".translator-pane").evaluateAll((panes) => panes.map((p) => p.getBoundingClientRect().top));
  assert.ok(out > input, `the output pane (top ${out}) is below the input pane (top ${input})`);
  await ws.screenshot("translator-narrow");
});
