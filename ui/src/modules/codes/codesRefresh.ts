// Keeps the codes module's codes and countdown current without the page ever
// holding a secret: the store answers the codes of one instant and the time
// left in its step; the view asks again when that step ends (a timer set to
// the boundary), when the accounts change, and on a 500 ms tick that redraws
// the countdown and retries after a failed request. One request at a time; a
// request asked for meanwhile runs when the one in flight has ended.
import type { OtpCodes } from "../../bridge/storeOperations";
import { remainingAt } from "./codeDisplay";

export const TICK_MS = 500;

export interface CodesRefreshOptions {
  readonly fetch: () => Promise<OtpCodes>;
  /** Every account's code, replaced all at once. */
  readonly onCodes: (codes: ReadonlyMap<string, string>) => void;
  /** Milliseconds left in the current step, at every tick and answer. */
  readonly onRemaining: (remainingMs: number) => void;
  readonly now?: () => number;
}

export interface CodesRefresh {
  /** Asks for the codes now (an account was added, deleted or synchronised). */
  refresh(): void;
  stop(): void;
}

export function startCodesRefresh(options: CodesRefreshOptions): CodesRefresh {
  const now = options.now ?? (() => Date.now());
  let boundary: number | null = null; // the end of the step of the codes shown, on `now`'s clock
  let inFlight = false;
  let again = false;
  let stopped = false;
  let boundaryTimer: ReturnType<typeof setTimeout> | undefined;

  function refresh() {
    if (stopped) return;
    if (inFlight) {
      again = true;
      return;
    }
    inFlight = true;
    options.fetch().then(
      (answer) => {
        inFlight = false;
        if (stopped) return;
        boundary = now() + answer.remainingMs;
        options.onCodes(new Map(answer.codes.map((c) => [c.id, c.code])));
        options.onRemaining(answer.remainingMs);
        if (boundaryTimer !== undefined) clearTimeout(boundaryTimer);
        boundaryTimer = setTimeout(refresh, answer.remainingMs);
        if (again) {
          again = false;
          refresh();
        }
      },
      () => {
        // The shown codes stay; the next tick asks again.
        inFlight = false;
        boundary = null;
        if (again && !stopped) {
          again = false;
          refresh();
        }
      },
    );
  }

  function tick() {
    if (!inFlight && (boundary === null || now() >= boundary)) refresh();
    if (boundary !== null) options.onRemaining(remainingAt(boundary, now()));
  }

  refresh();
  const ticker = setInterval(tick, TICK_MS);
  return {
    refresh,
    stop() {
      stopped = true;
      clearInterval(ticker);
      if (boundaryTimer !== undefined) clearTimeout(boundaryTimer);
    },
  };
}
