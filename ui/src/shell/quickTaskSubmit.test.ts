import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { submitQuickTask, waitUntil, type QuickTaskSteps } from "./quickTaskSubmit";

const timers = {
  setTimer: (run: () => void, ms: number) => setTimeout(run, ms),
  now: () => Date.now(),
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("waitUntil", () => {
  it("answers at once when the test already holds", async () => {
    const test = vi.fn(() => true);
    await expect(waitUntil(test, timers, 25, 5000)).resolves.toBe(true);
    expect(test).toHaveBeenCalledTimes(1);
  });

  it("checks every 25 ms and answers at the first check that holds", async () => {
    let ready = false;
    const test = vi.fn(() => ready);
    const result = waitUntil(test, timers, 25, 5000);
    await vi.advanceTimersByTimeAsync(100);
    expect(test).toHaveBeenCalledTimes(5);
    ready = true;
    await vi.advanceTimersByTimeAsync(25);
    await expect(result).resolves.toBe(true);
    expect(test).toHaveBeenCalledTimes(6);
  });

  it("gives up after 5000 ms and stops checking", async () => {
    const test = vi.fn(() => false);
    let answer: boolean | undefined;
    void waitUntil(test, timers, 25, 5000).then((value) => (answer = value));
    await vi.advanceTimersByTimeAsync(4975);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(25);
    expect(answer).toBe(false);
    const checks = test.mock.calls.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(test.mock.calls.length).toBe(checks);
  });
});

describe("submitQuickTask", () => {
  let initialized: boolean;
  let log: string[];
  let created: unknown;

  function steps(overrides: Partial<QuickTaskSteps> = {}): QuickTaskSteps {
    return {
      isInitialized: () => initialized,
      createInboxTask: async (title) => {
        log.push(`create ${title}`);
        return created;
      },
      hideQuickTask: async () => {
        log.push("hide");
        return null;
      },
      report: (error) => log.push(`report ${error.message}`),
      timers,
      ...overrides,
    };
  }

  beforeEach(() => {
    initialized = true;
    log = [];
    created = { id: "t1" };
  });

  it("creates the task with the title as given and hides the bar", async () => {
    await expect(submitQuickTask({ title: "Buy milk" }, steps())).resolves.toBe("created");
    expect(log).toEqual(["create Buy milk", "hide"]);
  });

  it.each([[{ title: "" }], [{ title: "   " }], [{}], [null], [{ title: 7 }]])(
    "creates nothing and does not hide for %j",
    async (payload) => {
      await expect(submitQuickTask(payload, steps())).resolves.toBe("blank");
      expect(log).toEqual([]);
    },
  );

  it("does not hide the bar when the store created nothing", async () => {
    created = null;
    await expect(submitQuickTask({ title: "x" }, steps())).resolves.toBe("not-created");
    expect(log).toEqual(["create x"]);
  });

  it("waits for start-up, then creates", async () => {
    initialized = false;
    const outcome = submitQuickTask({ title: "Later" }, steps());
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual([]);
    initialized = true;
    await vi.advanceTimersByTimeAsync(25);
    await expect(outcome).resolves.toBe("created");
    expect(log).toEqual(["create Later", "hide"]);
  });

  it("drops the task silently when start-up has not ended within 5000 ms", async () => {
    initialized = false;
    const outcome = submitQuickTask({ title: "Lost" }, steps());
    await vi.advanceTimersByTimeAsync(5000);
    await expect(outcome).resolves.toBe("dropped");
    initialized = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual([]);
  });

  it("reports a failing store call and does not hide the bar", async () => {
    const outcome = submitQuickTask(
      { title: "x" },
      steps({ createInboxTask: () => Promise.reject(new Error("Vault is locked")) }),
    );
    await expect(outcome).resolves.toBe("failed");
    expect(log).toEqual(["report Vault is locked"]);
  });

  it("reports a failing hide", async () => {
    const outcome = submitQuickTask(
      { title: "x" },
      steps({ hideQuickTask: () => Promise.reject(new Error("quick task window unavailable")) }),
    );
    await expect(outcome).resolves.toBe("failed");
    expect(log).toEqual(["create x", "report quick task window unavailable"]);
  });
});
