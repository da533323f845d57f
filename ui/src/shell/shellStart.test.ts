import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runShellStart, type ShellStartSteps } from "./shellStart";

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("runShellStart", () => {
  let log: string[];
  let bootstrap: ReturnType<typeof deferred>;

  function steps(overrides: Partial<ShellStartSteps> = {}): ShellStartSteps {
    return {
      startsWorkspace: true,
      call: (op) => {
        log.push(`call ${op}`);
        return op === "bootstrap" ? bootstrap.promise : Promise.resolve(null);
      },
      readHostShortcutAction: null,
      adoptShortcutAction: (action) => log.push(`adopt ${action}`),
      applyTheme: () => log.push("theme"),
      report: (error) => log.push(`report ${error.message}`),
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      ...overrides,
    };
  }

  beforeEach(() => {
    vi.useFakeTimers();
    log = [];
    bootstrap = deferred();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("bootstraps, then reads the host's action, then applies the theme; the watchdog never fires", async () => {
    const done = runShellStart(steps({ readHostShortcutAction: async () => "toggle-window" }));
    await vi.advanceTimersByTimeAsync(1500);
    bootstrap.resolve(null);
    await done;
    await vi.advanceTimersByTimeAsync(60000);
    expect(log).toEqual(["call bootstrap", "adopt toggle-window", "theme"]);
  });

  it("calls finishInitializationWithError at 20000 ms when bootstrap has not ended", async () => {
    const done = runShellStart(steps());
    await vi.advanceTimersByTimeAsync(19999);
    expect(log).toEqual(["call bootstrap"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(["call bootstrap", "call finishInitializationWithError"]);
    bootstrap.resolve(null);
    await done;
    expect(log).toEqual(["call bootstrap", "call finishInitializationWithError", "theme"]);
  });

  it.each([
    ["toggle-window", "toggle-window"],
    ["quick-task", "quick-task"],
    ["something-else", "quick-task"],
    [null, "quick-task"],
  ])("keeps only toggle-window from the host: %j adopts %s", async (answer, expected) => {
    bootstrap.resolve(null);
    await runShellStart(steps({ readHostShortcutAction: async () => answer }));
    expect(log).toContain(`adopt ${expected}`);
  });

  it("outside the host adopts nothing", async () => {
    bootstrap.resolve(null);
    await runShellStart(steps());
    expect(log).toEqual(["call bootstrap", "theme"]);
  });

  it("a failing shortcut read keeps the stored action, still cancels the watchdog and applies the theme", async () => {
    bootstrap.resolve(null);
    await runShellStart(steps({ readHostShortcutAction: () => Promise.reject(new Error("bridge down")) }));
    await vi.advanceTimersByTimeAsync(30000);
    expect(log).toEqual(["call bootstrap", "report bridge down", "theme"]);
  });

  it("an unreachable store is reported and the watchdog still ends the loading screen", async () => {
    bootstrap.reject(new Error("Wendrix is not reachable: Failed to fetch"));
    await runShellStart(steps({ readHostShortcutAction: async () => "toggle-window" }));
    expect(log).toEqual(["call bootstrap", "report Wendrix is not reachable: Failed to fetch", "theme"]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(log.at(-1)).toBe("call finishInitializationWithError");
  });

  it("a window that does not start the workspace only applies the theme", async () => {
    await runShellStart(steps({ startsWorkspace: false, readHostShortcutAction: async () => "toggle-window" }));
    await vi.advanceTimersByTimeAsync(30000);
    expect(log).toEqual(["theme"]);
  });
});
