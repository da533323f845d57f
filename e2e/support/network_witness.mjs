// What a page's requests really carried and got back, read from Chromium's DevTools
// protocol. Playwright's own request events show neither the cookies and Origin on
// the wire nor the status of an answer that CORS hides from the page (it reports
// such a request as failed); these events do.
export async function watchNetwork(page) {
  const session = await page.context().newCDPSession(page);
  const exchanges = new Map(); // requestId -> {url, method, sentHeaders, status}
  const entry = (id) => {
    if (!exchanges.has(id)) exchanges.set(id, {});
    return exchanges.get(id);
  };
  session.on("Network.requestWillBeSent", (event) => {
    Object.assign(entry(event.requestId), { url: event.request.url, method: event.request.method });
  });
  session.on("Network.requestWillBeSentExtraInfo", (event) => {
    const headers = Object.fromEntries(Object.entries(event.headers).map(([name, value]) => [name.toLowerCase(), value]));
    entry(event.requestId).sentHeaders = headers;
  });
  session.on("Network.responseReceivedExtraInfo", (event) => {
    entry(event.requestId).status = event.statusCode;
  });
  await session.send("Network.enable");

  const complete = (exchange) => exchange.url && exchange.sentHeaders && exchange.status !== undefined;
  return {
    // Every finished exchange so far: {url, method, sentHeaders, status}.
    exchanges: () => [...exchanges.values()].filter(complete),

    // Waits for a finished `method` request to `url` that is not in `seen`.
    async answered(url, { method = "POST", seen = [], timeoutMs = 10000 } = {}) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = [...exchanges.values()].find((x) => complete(x) && x.url === url && x.method === method && !seen.includes(x));
        if (found) return found;
        if (Date.now() > deadline) throw new Error(`No answered ${method} ${url} within ${timeoutMs} ms`);
        await new Promise((ok) => setTimeout(ok, 25));
      }
    },

    detach: () => session.detach(),
  };
}
