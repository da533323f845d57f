// Who may reach `wendrix serve`: only requests with this run's token, naming this
// server in Host, and coming from its own pages; and who may see the token: no
// other server, on 127.0.0.1 or elsewhere. Checked with raw HTTP (every header
// under control) and with a real browser on foreign pages.
import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";

import { watchNetwork } from "../support/network_witness.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const wrongToken = "A".repeat(43); // the length of a real token

function taskTitles(state) {
  return state.tasks.map((task) => task.title);
}

// The state both as `wendrix serve` holds it and as stored on disk.
async function bothStates(ws) {
  return { served: await ws.apiState(), stored: await ws.state() };
}

test("requests without the right token are refused and hand out no cookie", async (t) => {
  const ws = await useWorkspace(t, { browser: false });
  const requests = [
    { method: "GET", path: "/" },
    { method: "GET", path: "/api/state" },
    { method: "POST", path: "/api/call/createInboxTask", body: { title: "intruder" } },
  ];
  const credentials = [
    ["none", {}, ""],
    ["wrong query token", {}, `?token=${wrongToken}`],
    ["empty query token", {}, "?token="],
    ["wrong header token", { "X-Wendrix-Token": wrongToken }, ""],
    ["wrong cookie", { Cookie: `wendrix_token=${wrongToken}` }, ""],
    ["token under another cookie name", { Cookie: `token=${ws.token}` }, ""],
  ];
  for (const { method, path, body } of requests) {
    for (const [name, headers, query] of credentials) {
      const answer = await ws.request(path + query, { method, body, headers: { "X-Wendrix-Token": null, ...headers } });
      const label = `${method} ${path} with ${name}`;
      assert.equal(answer.status, 403, label);
      assert.match(answer.json.error, /token/, label);
      assert.equal(answer.headers["set-cookie"], undefined, label);
    }
  }
  const { served, stored } = await bothStates(ws);
  assert.ok(!taskTitles(served).includes("intruder"));
  assert.ok(!taskTitles(stored).includes("intruder"));
});

test("the first page load sets an HttpOnly SameSite=Strict cookie that alone grants access", async (t) => {
  const ws = await useWorkspace(t, { browser: false });
  const first = await ws.request(`/?token=${ws.token}`, { headers: { "X-Wendrix-Token": null } });
  assert.equal(first.status, 200);
  const [setCookie] = first.headers["set-cookie"] ?? [];
  assert.ok(setCookie, "the page load sets a cookie");
  const [pair, ...attributes] = setCookie.split(";").map((part) => part.trim());
  assert.equal(pair, `wendrix_token=${ws.token}`);
  const lowered = attributes.map((attribute) => attribute.toLowerCase());
  assert.ok(lowered.includes("httponly"), setCookie);
  assert.ok(lowered.includes("samesite=strict"), setCookie);
  assert.ok(lowered.includes("path=/"), setCookie);

  const cookieOnly = { "X-Wendrix-Token": null, Cookie: `other=1; ${pair}` };
  assert.equal((await ws.request("/", { headers: cookieOnly })).status, 200);
  assert.equal((await ws.request("/api/state", { headers: cookieOnly })).status, 200);
  const created = await ws.request("/api/call/createInboxTask", {
    method: "POST",
    headers: { ...cookieOnly, "Content-Type": "application/json" },
    body: { title: "by cookie" },
  });
  assert.equal(created.status, 200, created.text);
  const { id } = created.json.result;
  const { served, stored } = await bothStates(ws);
  assert.equal(served.tasks.find((task) => task.id === id)?.title, "by cookie");
  assert.equal(stored.tasks.find((task) => task.id === id)?.title, "by cookie");
});

test("a request from another origin is refused even with the token", async (t) => {
  const ws = await useWorkspace(t, { browser: false });
  const address = new URL(ws.origin).hostname;
  const foreign = [
    "http://evil.example",
    `http://evil.example:${ws.port}`,
    `http://${address}:${ws.port + 1}`,
    `https://${address}:${ws.port}`,
    `http://${address}:${ws.port}.evil.example`,
    // Other servers' names: this one has an address of its own.
    `http://127.0.0.1:${ws.port}`,
    `http://localhost:${ws.port}`,
    "null",
  ];
  const tokenCarriers = [
    ["query", {}, `?token=${ws.token}`],
    ["header", {}, ""],
    ["cookie", { "X-Wendrix-Token": null, Cookie: `wendrix_token=${ws.token}` }, ""],
  ];
  for (const origin of foreign) {
    for (const [carrier, headers, query] of tokenCarriers) {
      const answer = await ws.request(`/api/call/createInboxTask${query}`, {
        method: "POST",
        headers: { ...headers, Origin: origin, "Content-Type": "text/plain" },
        body: { title: `from ${origin}` },
      });
      assert.equal(answer.status, 403, `Origin ${origin}, token in ${carrier}`);
      assert.equal(answer.json.error, "Requests from other sites are not allowed");
    }
  }
  // The server's own pages may call.
  const answer = await ws.request("/api/call/createInboxTask", {
    method: "POST",
    headers: { Origin: ws.origin },
    body: { title: `from ${ws.origin}` },
  });
  assert.equal(answer.status, 200, `Origin ${ws.origin}: ${answer.text}`);
  const titles = taskTitles((await bothStates(ws)).stored);
  for (const origin of foreign) assert.ok(!titles.includes(`from ${origin}`), origin);
  assert.ok(titles.includes(`from ${ws.origin}`));
});

test("a request naming another host is refused even with the token", async (t) => {
  const ws = await useWorkspace(t, { browser: false });
  const own = new URL(ws.origin).host;
  const hosts = [
    "evil.example",
    `evil.example:${ws.port}`,
    `localhost.evil.example:${ws.port}`,
    `${new URL(ws.origin).hostname}:${ws.port + 1}`,
    new URL(ws.origin).hostname,
    `127.0.0.1:${ws.port}`,
    `localhost:${ws.port}`,
    `[::1]:${ws.port}`,
    "",
  ];
  for (const host of hosts) {
    const answer = await ws.request("/api/state", { headers: { Host: host } });
    assert.equal(answer.status, 403, `Host ${JSON.stringify(host)}`);
    assert.equal(answer.json.error, "Unexpected Host header");
  }
  assert.equal((await ws.request("/api/state", { headers: { Host: own } })).status, 200, own);
});

test("unknown operations and malformed arguments are refused with the reason and change nothing", async (t) => {
  let taskId;
  const ws = await useWorkspace(t, {
    browser: false,
    seed: async (seeding) => {
      ({ id: taskId } = await seeding.call("createInboxTask", { title: "kept" }));
    },
  });
  const cases = [
    ["noSuchOperation", {}, "Unknown operation: noSuchOperation"],
    ["createInboxTask", '{"title": ', "The arguments are not valid JSON"],
    ["createInboxTask", '{"title": "x"} trailing', "The arguments are not valid JSON"],
    ["createInboxTask", "[]", "Arguments of createInboxTask must be a JSON object"],
    ["createInboxTask", { title: 5 }, "Invalid argument 'title' for createInboxTask: expected text"],
    ["createInboxTask", { title: "x", extra: 1 }, "Unknown argument 'extra' for createInboxTask"],
    ["createInboxTask", {}, "Missing argument 'title' for createInboxTask"],
    ["updateTask", () => ({ id: taskId, patch: { bogus: 1 } }), "Unknown field 'bogus' in patch"],
    ["updateTask", () => ({ id: taskId, patch: { title: 7 } }), /^Invalid field 'title' in patch/],
  ];
  const before = await bothStates(ws);
  assert.deepEqual(taskTitles(before.stored).filter((title) => title === "kept"), ["kept"]);
  for (const [operation, args, error] of cases) {
    const body = typeof args === "function" ? args() : args;
    const answer = await ws.request(`/api/call/${operation}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
    });
    const label = `${operation} ${typeof body === "string" ? body : JSON.stringify(body)}`;
    assert.equal(answer.status, 400, label);
    if (error instanceof RegExp) assert.match(answer.json.error, error, label);
    else assert.equal(answer.json.error, error, label);
  }
  assert.deepEqual(await bothStates(ws), before);
});

// A page on another origin, served by a second local HTTP server on `address`;
// it keeps the Cookie header of every request it gets.
async function startForeignSite(address = "127.0.0.1") {
  const cookies = [];
  const server = http.createServer((request, response) => {
    cookies.push(request.headers.cookie ?? "");
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end("<!doctype html><title>Elsewhere</title><p>Another site</p>");
  });
  await new Promise((ok, fail) => server.once("error", fail).listen(0, address, ok));
  return {
    port: server.address().port,
    cookies,
    close: () =>
      new Promise((ok) => {
        server.close(ok);
        server.closeAllConnections();
      }),
  };
}

// Attacks a page can make without the token; each sends one POST to `target` that,
// let through, would create a task whose title starts with `title`.
const attacks = {
  "fetch with credentials": ({ target, title }) =>
    fetch(target, { method: "POST", credentials: "include", headers: { "Content-Type": "text/plain" }, body: JSON.stringify({ title }) }).catch(() => null),
  "no-cors fetch with credentials": ({ target, title }) =>
    fetch(target, { method: "POST", mode: "no-cors", credentials: "include", body: JSON.stringify({ title }) }).catch(() => null),
  "form submission": ({ target, title }) => {
    const form = document.createElement("form");
    form.method = "POST";
    form.action = target;
    form.enctype = "text/plain";
    const field = document.createElement("input");
    // text/plain sends `name=value`: the '=' lands inside the title.
    field.name = `{"title": "${title} `;
    field.value = '"}';
    form.append(field);
    document.body.append(form);
    form.submit();
  },
};

test("a page of another origin in the same browser cannot act on the workspace", async (t) => {
  const ws = await useWorkspace(t, { open: false });
  const address = new URL(ws.origin).hostname;
  const site = await startForeignSite();
  t.after(site.close);
  const neighbour = await startForeignSite(address);
  t.after(neighbour.close);

  // Each attack is first made from the workspace's own page, where it must work (so
  // it is a real attack), then from foreign pages. The server's own address on
  // another port is another origin of the same site: the browser sends the
  // SameSite=Strict cookie along, and only the Origin check stops the request.
  // 127.0.0.1 and localhost are other sites: the cookie stays home.
  const pages = [
    { from: "the own page", url: ws.url, status: 200, cookieSent: true },
    { from: "the own address", url: `http://${address}:${neighbour.port}/`, status: 403, cookieSent: true },
    { from: "127.0.0.1", url: `http://127.0.0.1:${site.port}/`, status: 403, cookieSent: false },
    { from: "localhost", url: `http://localhost:${site.port}/`, status: 403, cookieSent: false },
  ];
  const target = `${ws.origin}/api/call/createInboxTask`;
  const created = [];
  const refused = [];
  for (const { from, url, status, cookieSent } of pages) {
    for (const [name, attack] of Object.entries(attacks)) {
      const title = `from ${from} by ${name}`;
      (status === 200 ? created : refused).push(title);
      const page = await ws.context.newPage();
      const network = await watchNetwork(page);
      await page.goto(url);
      await page.evaluate(attack, { target, title });
      const exchange = await network.answered(target);
      assert.equal(exchange.status, status, title);
      assert.equal(exchange.sentHeaders.origin, new URL(url).origin, title);
      assert.equal((exchange.sentHeaders.cookie ?? "").includes(`wendrix_token=${ws.token}`), cookieSent, `${title}: cookie sent`);
      await network.detach();
      await page.close();
    }
  }

  const titles = taskTitles(await ws.state());
  for (const title of created) assert.ok(titles.some((stored) => stored.startsWith(title)), `${title} created`);
  for (const title of refused) assert.ok(!titles.some((stored) => stored.startsWith(title)), `${title} refused`);
  assert.deepEqual(taskTitles(await ws.apiState()).sort(), titles.sort());
});

test("the access cookie never reaches another server on 127.0.0.1", async (t) => {
  const ws = await useWorkspace(t);
  const [cookie] = await ws.context.cookies(ws.origin);
  assert.equal(cookie?.name, "wendrix_token", "the page holds the access cookie");

  // Another local server (a development server, a tool's web page): the user
  // opens it in the same browser, then a page of it navigates within itself.
  const other = await startForeignSite();
  t.after(other.close);
  const page = await ws.context.newPage();
  await page.goto(`http://127.0.0.1:${other.port}/`);
  await page.goto(`http://127.0.0.1:${other.port}/again`);
  await page.evaluate(() => fetch("/from-the-page", { credentials: "include" }));
  await page.goto(`http://localhost:${other.port}/`);
  await page.close();
  assert.ok(other.cookies.length >= 4, `requests seen: ${other.cookies.length}`);  // and perhaps a favicon
  for (const sent of other.cookies) assert.ok(!sent.includes(ws.token), `the other server got the token: ${sent}`);

  // Because the printed address is one of this run's own, not 127.0.0.1.
  const address = new URL(ws.origin).hostname;
  assert.match(address, /^127\.\d+\.\d+\.\d+$/);
  assert.notEqual(address, "127.0.0.1");
  assert.equal(cookie.domain, address);

  // The workspace's own page still works with the cookie alone.
  const again = await ws.context.newPage();
  const answer = await again.goto(`${ws.origin}/api/state`);
  assert.equal(answer.status(), 200);
  await again.close();
});
