// Picks the transport: the desktop host's message handlers when the page runs
// inside it, else same-origin HTTP to `wendrix serve`.
import type { Bridge } from "./channels";
import { createHostBridge, isInsideHost, type HostWindow } from "./hostBridge";
import { createHttpBridge } from "./httpBridge";
import { newPageId } from "./pageVisibility";

export function connectBridge(win: Window & typeof globalThis & HostWindow = window): Bridge {
  if (isInsideHost(win)) return createHostBridge(win);
  return createHttpBridge({
    fetch: (input, init) => win.fetch(input, init),
    createSource: (url) => new win.EventSource(url),
    setTimer: (run, ms) => win.setTimeout(run, ms),
    clearTimer: (timer) => win.clearTimeout(timer as number),
    pageId: newPageId((bytes) => win.crypto.getRandomValues(bytes)),
    visibility: {
      isVisible: () => win.document.visibilityState === "visible",
      watch(listener) {
        win.document.addEventListener("visibilitychange", listener);
        return () => win.document.removeEventListener("visibilitychange", listener);
      },
    },
  });
}
