// Shell start: start the workspace under a watchdog, then take the shortcut
// action from the desktop host, then apply the theme.
import type { ShortcutAction } from "../bridge/hostApi";
import { asError } from "../bridge/channels";
import { readShortcutAction } from "./preferences";

export const startWatchdogMs = 20000;

export interface ShellStartSteps {
  startsWorkspace: boolean;
  /** A store operation with no arguments ("bootstrap", "finishInitializationWithError"). */
  call: (op: string) => Promise<unknown>;
  /** Null outside the desktop host: the shortcut action is then only the stored one. */
  readHostShortcutAction: (() => Promise<unknown>) | null;
  /** Keeps and stores the action the host answered. */
  adoptShortcutAction: (action: ShortcutAction) => void;
  applyTheme: () => void;
  /** Where a failure of a step goes; the shell shows it as one line. */
  report: (error: Error) => void;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
}

/**
 * Resolves when the shell start has ended. The watchdog ends a start-up that
 * has not ended within 20000 ms by `finishInitializationWithError`; it is
 * cancelled only once `bootstrap` has answered, so a store that cannot be
 * reached still leaves the loading screen after 20000 ms.
 */
export async function runShellStart(steps: ShellStartSteps): Promise<void> {
  if (!steps.startsWorkspace) {
    steps.applyTheme();
    return;
  }
  const watchdog = steps.setTimer(() => {
    steps.call("finishInitializationWithError").catch((reason: unknown) => steps.report(asError(reason)));
  }, startWatchdogMs);
  try {
    await steps.call("bootstrap");
  } catch (reason) {
    steps.report(asError(reason));
    steps.applyTheme();
    return;
  }
  try {
    if (steps.readHostShortcutAction) {
      steps.adoptShortcutAction(readShortcutAction(await steps.readHostShortcutAction()));
    }
  } catch (reason) {
    // The locally stored action stays in force.
    steps.report(asError(reason));
  } finally {
    steps.clearTimer(watchdog);
    steps.applyTheme();
  }
}
