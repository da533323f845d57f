// The one-time codes module against `wendrix serve`: an account added from an
// otpauth:// address shows the code an independent TOTP computation gives; a
// refused address shows "Invalid secret" and stores nothing; `wendrix call`
// adds an account too; no secret reaches the page, the state or any output.
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { waitForShell } from "../support/shell_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const secret = "JBSWY3DPEHPK3PXPMFRGGZDFMZTWQ2LK";

// RFC 4648 base32 and RFC 6238 (HMAC-SHA-1, 30 s, 6 digits), written here from the RFCs.
function base32Bytes(text) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of text) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}

function totp(base32, unixMs) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(unixMs / 30000)));
  const h = createHmac("sha1", base32Bytes(base32)).update(counter).digest();
  const offset = h[h.length - 1] & 0x0f;
  return String((h.readUInt32BE(offset) & 0x7fffffff) % 1000000).padStart(6, "0");
}

async function openCodes(page) {
  await page.locator("#tab-codes").click();
  await page.locator("section.codes-module").waitFor();
}

// The rows as shown: name and code text.
function rows(page) {
  return page.locator(".codes-row").evaluateAll((items) =>
    items.map((row) => ({ name: row.querySelector(".codes-name").textContent.trim(), code: row.querySelector(".codes-code").textContent })),
  );
}

// The code shown for `name` equals the independent computation at the moment it is read.
async function assertShowsCurrentCode(page, name, base32) {
  await eventually(async () => {
    const before = Date.now();
    const row = (await rows(page)).find((r) => r.name === name);
    const after = Date.now();
    assert.ok(row, `no row named ${name}`);
    const expected = totp(base32, before);
    assert.equal(totp(base32, after), expected, "read across a step boundary");
    assert.equal(row.code, `${expected.slice(0, 3)} ${expected.slice(3)}`);
  });
}

test("an account added from an otpauth address shows the same code as an independent TOTP computation", async (t) => {
  const ws = await useWorkspace(t, { viewport: { width: 1180, height: 780 } });
  const { page } = ws;
  const sent = [];
  page.on("request", (request) => sent.push(request.postData() ?? ""));
  const received = [];
  page.on("response", async (response) => received.push(await response.text().catch(() => "")));
  await waitForShell(page);
  await openCodes(page);
  assert.equal((await page.locator(".codes-empty").textContent()).trim(), "TOTPAdd a secret or otpauth:// URI.");

  const uri = `otpauth://totp/ACME%20Co:ann%40example.com?secret=${secret}&issuer=ACME%20Co&algorithm=SHA1&digits=6&period=30`;
  await page.locator(".codes-secret-field").fill(uri);
  await page.locator(".codes-secret-field").press("Enter");
  await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r.name), ["ACME Co · ann@example.com"]));
  assert.equal(await page.locator(".codes-secret-field").inputValue(), "");
  assert.equal(await page.locator(".codes-header .codes-count").textContent(), "1");
  await assertShowsCurrentCode(page, "ACME Co · ann@example.com", secret);

  // The code changes at the step boundary without a reload.
  const boundary = Math.ceil(Date.now() / 30000) * 30000;
  await page.waitForTimeout(Math.max(0, boundary - Date.now()) + 700);
  await assertShowsCurrentCode(page, "ACME Co · ann@example.com", secret);

  // Copying puts the six digits on the web clipboard and shows the badge.
  await ws.context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.locator(".codes-row-main").click();
  await page.locator(".codes-copied").waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^\d{6}$/);
  await ws.screenshot("codes-dark-en");

  // Only the address the user typed carried the secret; no answer ever did.
  assert.ok(received.every((text) => !text.includes(secret)), "an answer to the page carried the secret");
  assert.equal(sent.filter((text) => text.includes(secret)).length, 1);
  const stored = (await ws.state()).otpAccounts;
  assert.deepEqual(stored.map((a) => [a.issuer, a.label]), [["ACME Co", "ann@example.com"]]);
  assert.ok(!JSON.stringify(stored).includes(secret));

  // Delete asks first; cancelling keeps the account, confirming removes it.
  await page.locator(".codes-remove").click();
  await page.locator(".codes-remove-dialog .confirm-cancel").click();
  assert.equal((await rows(page)).length, 1);
  await page.locator(".codes-remove").click();
  await page.locator(".codes-remove-dialog .button-danger").click();
  await eventually(async () => assert.equal((await rows(page)).length, 0));
  await eventually(async () => assert.equal((await ws.state()).otpAccounts.filter((a) => !a.deleted).length, 0));
});

test("refused addresses show Invalid secret, keep the fields and store nothing", async (t) => {
  const ws = await useWorkspace(t);
  const { page } = ws;
  await waitForShell(page);
  await openCodes(page);
  const refused = [
    `otpauth://hotp/ACME:ann?secret=${secret}&counter=0`,
    "otpauth://totp/ACME:ann?issuer=ACME",
    `otpauth://totp/ACME%E:ann?secret=${secret}`,
    "JBSW Y3DP 0189",
  ];
  for (const text of refused) {
    await page.locator(".codes-label-field").fill("Typed");
    await page.locator(".codes-secret-field").fill(text);
    await page.locator("button.codes-add").click();
    await eventually(async () => assert.equal(await page.locator(".codes-error").textContent(), "Invalid secret"));
    assert.equal(await page.locator(".codes-secret-field").inputValue(), text);
    assert.equal(await page.locator(".codes-label-field").inputValue(), "Typed");
  }
  assert.equal((await ws.state()).otpAccounts.length, 0);
  // The next try clears the line.
  await page.locator(".codes-secret-field").fill(secret);
  await page.locator("button.codes-add").click();
  await eventually(async () => assert.equal(await page.locator(".codes-error").count(), 0));
  await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r.name), ["Typed"]));
});

test("wendrix call adds an account from an otpauth address, which the page shows; no secret is ever printed", async (t) => {
  const ws = await useWorkspace(t);
  const { page } = ws;
  await waitForShell(page);
  await openCodes(page);

  const added = await ws.call("addOtpAccount", { secret: `otpauth://totp/GitHub:octocat?secret=${secret}&issuer=GitHub` });
  assert.match(added.id, /^[0-9a-f-]{36}$/);
  await eventually(async () => assert.deepEqual((await rows(page)).map((r) => r.name), ["GitHub · octocat"]), { timeoutMs: 15000 });
  await assertShowsCurrentCode(page, "GitHub · octocat", secret);

  const codes = await ws.call("currentOtpCodes");
  assert.deepEqual(codes.codes.map((c) => c.id), [added.id]);
  assert.ok(codes.remainingMs >= 1 && codes.remainingMs <= 30000);

  const outputs = [];
  for (const args of [
    ["call", "addOtpAccount", JSON.stringify({ secret: `otpauth://totp/x?secret=${secret}&issuer=100%` })],
    ["call", "addOtpAccount", JSON.stringify({ secret: `otpauth://hotp/x?secret=${secret}` })],
    ["state"],
    ["call", "currentOtpCodes", "{}"],
  ]) {
    const run = await ws.runCli(args);
    outputs.push(run.stdout, run.stderr);
    if (args[1] === "addOtpAccount") assert.match(run.stderr.trim(), /Invalid secret$/);
  }
  for (const text of [...outputs, ws.serve.output()]) assert.ok(!text.includes(secret), text);
});
