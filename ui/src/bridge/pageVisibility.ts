// `wendrix serve` runs its sync tick only while one of its pages is on screen,
// so each page tells it whether it is shown: after every (re)connection of its
// event stream, since the server forgets a page whose stream ended, and on
// every change of the page's visibility. A page names itself with a random id
// of its own; the event stream carries it (`/api/events?page=ID`).

/** Where the page's visibility comes from (the Page Visibility API in a browser). */
export interface VisibilitySource {
  isVisible(): boolean;
  /** Calls `listener` on every change; returns a function that stops. */
  watch(listener: () => void): () => void;
}

export interface VisibilityReport {
  page: string;
  visible: boolean;
}

export interface VisibilityReporter {
  /** Sends the current state now (after the stream has (re)connected). */
  report(): void;
  /** Stops following changes. */
  stop(): void;
}

/** 128 random bits as hex, from a cryptographic source (available outside secure contexts too). */
export function newPageId(fill: (bytes: Uint8Array) => Uint8Array): string {
  return Array.from(fill(new Uint8Array(16)), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export function createVisibilityReporter(options: {
  pageId: string;
  source: VisibilitySource;
  send: (report: VisibilityReport) => Promise<unknown>;
}): VisibilityReporter {
  const report = () => {
    // A report that does not arrive means the server is unreachable, which
    // also ends the event stream: its reconnection reports again.
    options.send({ page: options.pageId, visible: options.source.isVisible() }).catch(() => undefined);
  };
  const stop = options.source.watch(report);
  return { report, stop };
}
