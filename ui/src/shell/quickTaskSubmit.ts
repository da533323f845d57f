// The notch window's part of quick capture: a title submitted in the quick-task
// bar becomes a task at the top of the inbox once this window's workspace has
// started, and only a created task hides the bar.
import { asError } from "../bridge/channels";

export interface PollTimers {
  setTimer: (run: () => void, ms: number) => unknown;
  now: () => number;
}

export const quickTaskPollMs = 25;
export const quickTaskWaitLimitMs = 5000;

/** Resolves true as soon as `test` holds, checking every `intervalMs`; false once `limitMs` has passed. */
export function waitUntil(test: () => boolean, timers: PollTimers, intervalMs: number, limitMs: number): Promise<boolean> {
  if (test()) return Promise.resolve(true);
  const start = timers.now();
  return new Promise((resolve) => {
    const check = () => {
      if (test()) resolve(true);
      else if (timers.now() - start >= limitMs) resolve(false);
      else timers.setTimer(check, intervalMs);
    };
    timers.setTimer(check, intervalMs);
  });
}

export interface QuickTaskSteps {
  isInitialized: () => boolean;
  createInboxTask: (title: string) => Promise<unknown>;
  hideQuickTask: () => Promise<unknown>;
  report: (error: Error) => void;
  timers: PollTimers;
}

export type QuickTaskOutcome = "blank" | "dropped" | "created" | "not-created" | "failed";

function createdId(result: unknown): boolean {
  return typeof result === "object" && result !== null && typeof (result as { id?: unknown }).id === "string";
}

export async function submitQuickTask(payload: unknown, steps: QuickTaskSteps): Promise<QuickTaskOutcome> {
  const title = typeof payload === "object" && payload !== null ? (payload as { title?: unknown }).title : undefined;
  if (typeof title !== "string" || title.trim() === "") return "blank";
  // A task that arrives before start-up has ended waits, then is dropped without a word.
  if (!(await waitUntil(steps.isInitialized, steps.timers, quickTaskPollMs, quickTaskWaitLimitMs))) return "dropped";
  try {
    if (!createdId(await steps.createInboxTask(title))) return "not-created";
    await steps.hideQuickTask();
    return "created";
  } catch (reason) {
    steps.report(asError(reason));
    return "failed";
  }
}
