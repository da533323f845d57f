// The store's state events over Server-Sent Events. The browser's EventSource
// reconnects by itself after a dropped connection; when it gives up (it closes
// itself after an error status or an unreadable reply) we open a new one after
// a growing pause. Every connection starts with a "snapshot", so nothing missed
// while disconnected survives in the mirror.
import type { StoreEvent } from "./storeTypes";

/** The part of EventSource used here. */
export interface EventSourceLike {
  readonly readyState: number;
  addEventListener(type: string, listener: (event: MessageEvent<string>) => void): void;
  close(): void;
}

export interface StateStreamOptions {
  url: string;
  createSource: (url: string) => EventSourceLike;
  onEvent: (event: StoreEvent) => void;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
}

const closedState = 2;

/** Pause before the given reconnection attempt (0 first): 250 ms doubling to at most 4 s. */
export function reconnectDelay(attempt: number): number {
  return Math.min(4000, 250 * 2 ** Math.max(0, attempt));
}

/** Opens the stream; returns a function that closes it for good. */
export function openStateStream(options: StateStreamOptions): () => void {
  let source: EventSourceLike | null = null;
  let timer: unknown = null;
  let attempt = 0;
  let stopped = false;

  const connect = () => {
    timer = null;
    const current = options.createSource(options.url);
    source = current;
    current.addEventListener("snapshot", (event) => {
      attempt = 0;
      options.onEvent({ event: "snapshot", data: JSON.parse(event.data) });
    });
    current.addEventListener("change", (event) => {
      options.onEvent({ event: "change", data: JSON.parse(event.data) });
    });
    current.addEventListener("error", () => {
      if (stopped || current !== source || current.readyState !== closedState || timer !== null) return;
      current.close();
      timer = options.setTimer(connect, reconnectDelay(attempt));
      attempt += 1;
    });
  };

  connect();
  return () => {
    stopped = true;
    if (timer !== null) options.clearTimer(timer);
    timer = null;
    source?.close();
    source = null;
  };
}
