// The clipboard module's poll of the host's pasteboard: once at once, then
// every `intervalMs`, never two at a time. A new text goes to the store's
// capture; every failure is ignored (the next poll simply tries again).
import type { ClipboardSnapshot } from "../../bridge/hostApi";

export interface ClipboardPollOptions {
  readonly read: () => Promise<ClipboardSnapshot | null>;
  readonly capture: (text: string) => Promise<unknown>;
  readonly intervalMs: number;
}

export interface ClipboardPoll {
  /** Runs one poll unless one is in flight; resolves when it has ended. */
  poll(): Promise<void>;
  stop(): void;
}

export function startClipboardPoll(options: ClipboardPollOptions): ClipboardPoll {
  let inFlight = false;
  let stopped = false;
  async function poll() {
    if (inFlight || stopped) return;
    inFlight = true;
    try {
      const snapshot = await options.read();
      if (snapshot && snapshot.text) await options.capture(snapshot.text);
    } catch {
      // A failed poll changes nothing; the next one looks again.
    } finally {
      inFlight = false;
    }
  }
  void poll();
  const timer = setInterval(() => void poll(), options.intervalMs);
  return {
    poll,
    stop() {
      stopped = true;
      clearInterval(timer);
    },
  };
}
