// Channels in `wendrix serve`, for an ordinary browser on the same origin.
// The page is authorised by the HttpOnly cookie set when it was loaded, so
// requests are plain same-origin ones: calls are POST /api/call/OP with the
// JSON arguments, state comes from GET /api/events (Server-Sent Events), the
// settings from GET and POST /api/settings. While the state is followed, the
// page reports whether it is shown (POST /api/visibility, pageVisibility.ts).
import { readCallReply } from "./callReply";
import { asError, settingsFrom, type Bridge } from "./channels";
import { createVisibilityReporter, type VisibilitySource } from "./pageVisibility";
import { openStateStream, type EventSourceLike } from "./stateStream";

export interface HttpBridgeOptions {
  fetch: typeof fetch;
  createSource: (url: string) => EventSourceLike;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
  /** This page's id for the server, random per page load (newPageId). */
  pageId: string;
  visibility: VisibilitySource;
}

export function createHttpBridge(options: HttpBridgeOptions): Bridge {
  async function send(path: string, body?: unknown, keepalive = false): Promise<{ status: number; text: string }> {
    try {
      const response = await options.fetch(path, {
        method: body === undefined ? "GET" : "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        ...(body === undefined ? {} : { body: JSON.stringify(body) }),
        // A page being closed turns hidden; its report must outlive it.
        ...(keepalive ? { keepalive } : {}),
      });
      return { status: response.status, text: await response.text() };
    } catch (reason) {
      throw new Error(`Wendrix is not reachable: ${asError(reason).message}`);
    }
  }

  async function post(path: string, body: unknown, keepalive = false): Promise<unknown> {
    const reply = await send(path, body, keepalive);
    return readCallReply(reply.status, reply.text);
  }

  return {
    host: null,
    store: {
      call: <T>(op: string, args = {}) => post(`/api/call/${encodeURIComponent(op)}`, args) as Promise<T>,
      subscribe(listener) {
        const visibility = createVisibilityReporter({
          pageId: options.pageId,
          source: options.visibility,
          send: (report) => post("/api/visibility", report, true),
        });
        const close = openStateStream({
          url: `/api/events?page=${encodeURIComponent(options.pageId)}`,
          createSource: options.createSource,
          onEvent: (event) => {
            // Every (re)connection starts with a snapshot; the server knows the page from then on.
            if (event.event === "snapshot") visibility.report();
            listener(event);
          },
          setTimer: options.setTimer,
          clearTimer: options.clearTimer,
        });
        return () => {
          visibility.stop();
          close();
        };
      },
    },
    settings: {
      async readAll() {
        const reply = await send("/api/settings");
        // A successful reply is the settings object itself, not {"result": …}.
        if (reply.status < 200 || reply.status > 299) readCallReply(reply.status, reply.text);
        try {
          return settingsFrom(JSON.parse(reply.text));
        } catch {
          throw new Error("Wendrix sent settings that are not JSON");
        }
      },
      async write(key, value) {
        await post("/api/settings", { key, value });
      },
    },
  };
}
