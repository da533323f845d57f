// An HTTP proxy between the browser and `wendrix serve` that can cut the page's
// event stream (GET /api/events) and refuse new ones, while every other request
// passes unchanged. The browser sends the original Host and Origin through a
// proxy, so `wendrix serve` sees the same requests as without it.
//
//   const cutter = await startEventStreamCutter();
//   const ws = await useWorkspace(t, { contextOptions: { proxy: cutter.proxy } });
//   cutter.cut({ refuse: true });   // drop the open streams, answer 503 to new ones
//   await cutter.waitForRefusals(2);
//   cutter.allow();
import http from "node:http";

const eventsPath = "/api/events";

export async function startEventStreamCutter() {
  const streams = new Set(); // responses of open event streams
  let refusing = false;
  let refusals = 0;
  const waiters = new Set();

  const server = http.createServer((request, response) => {
    const target = new URL(request.url); // a proxy request names the absolute address
    const isEvents = target.pathname === eventsPath;
    if (isEvents && refusing) {
      refusals += 1;
      for (const waiter of waiters) waiter();
      response.writeHead(503, { "Content-Type": "text/plain" });
      response.end("The event stream is cut");
      return;
    }
    const upstream = http.request(
      {
        host: target.hostname,
        port: target.port,
        path: target.pathname + target.search,
        method: request.method,
        headers: request.headers,
        agent: false, // no idle connection to `wendrix serve` outlives its request
      },
      (answer) => {
        response.writeHead(answer.statusCode, answer.headers);
        answer.pipe(response);
        if (isEvents) {
          streams.add(response);
          response.on("close", () => streams.delete(response));
        }
      },
    );
    upstream.on("error", () => response.destroy());
    response.on("close", () => upstream.destroy());
    request.pipe(upstream);
  });
  await new Promise((ok, fail) => server.once("error", fail).listen(0, "127.0.0.1", ok));
  const { port } = server.address();

  return {
    // Playwright's proxy option; "<-loopback>" sends 127.0.0.1 through it too.
    proxy: { server: `http://127.0.0.1:${port}`, bypass: "<-loopback>" },
    openStreams: () => streams.size,
    refusals: () => refusals,
    // Drops every open event stream mid-flight; with `refuse`, new ones are
    // answered 503 until allow().
    cut({ refuse = false } = {}) {
      refusing = refuse;
      for (const stream of streams) stream.socket?.destroy();
    },
    allow() {
      refusing = false;
    },
    // Resolves once `count` event-stream requests have been refused in all.
    waitForRefusals(count, timeoutMs = 15000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (refusals < count) return;
          done();
          resolve();
        };
        const timer = setTimeout(() => {
          done();
          reject(new Error(`Only ${refusals} of ${count} event-stream requests came within ${timeoutMs} ms`));
        }, timeoutMs);
        const done = () => {
          clearTimeout(timer);
          waiters.delete(check);
        };
        waiters.add(check);
        check();
      });
    },
    close() {
      return new Promise((ok) => {
        server.close(() => ok());
        server.closeAllConnections();
      });
    },
  };
}
