// Channels in `wendrix serve`, for an ordinary browser on the same origin.
// The page is authorised by the HttpOnly cookie set when it was loaded, so
// requests are plain same-origin ones: calls are POST /api/call/OP with the
// JSON arguments, state comes from GET /api/events (Server-Sent Events), the
// settings from GET and POST /api/settings.
import { readCallReply } from "./callReply";
import { asError, settingsFrom, type Bridge } from "./channels";
import { openStateStream, type EventSourceLike } from "./stateStream";

export interface HttpBridgeOptions {
  fetch: typeof fetch;
  createSource: (url: string) => EventSourceLike;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
}

export function createHttpBridge(options: HttpBridgeOptions): Bridge {
  async function send(path: string, body?: unknown): Promise<{ status: number; text: string }> {
    try {
      const response = await options.fetch(path, {
        method: body === undefined ? "GET" : "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      });
      return { status: response.status, text: await response.text() };
    } catch (reason) {
      throw new Error(`Wendrix is not reachable: ${asError(reason).message}`);
    }
  }

  async function post(path: string, body: unknown): Promise<unknown> {
    const reply = await send(path, body);
    return readCallReply(reply.status, reply.text);
  }

  return {
    host: null,
    store: {
      call: <T>(op: string, args = {}) => post(`/api/call/${encodeURIComponent(op)}`, args) as Promise<T>,
      subscribe: (listener) =>
        openStateStream({
          url: "/api/events",
          createSource: options.createSource,
          onEvent: listener,
          setTimer: options.setTimer,
          clearTimer: options.clearTimer,
        }),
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
