import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OtpCodes } from "../../bridge/storeOperations";
import { startCodesRefresh, type CodesRefresh } from "./codesRefresh";

// A store whose answers the test releases one by one.
function fakeStore() {
  const pending: { resolve: (c: OtpCodes) => void; reject: (e: Error) => void }[] = [];
  return {
    pending,
    fetch: vi.fn(() => new Promise<OtpCodes>((resolve, reject) => pending.push({ resolve, reject }))),
    async answer(codes: OtpCodes) {
      pending.shift()!.resolve(codes);
      await vi.advanceTimersByTimeAsync(0);
    },
    async fail() {
      pending.shift()!.reject(new Error("Vault is locked"));
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

describe("startCodesRefresh", () => {
  let refresh: CodesRefresh | undefined;
  const shown: ReadonlyMap<string, string>[] = [];
  const remaining: number[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_767_225_628_800); // 1.2 s before a step boundary
    shown.length = 0;
    remaining.length = 0;
  });
  afterEach(() => {
    refresh?.stop();
    vi.useRealTimers();
  });

  function start(store: ReturnType<typeof fakeStore>) {
    refresh = startCodesRefresh({
      fetch: store.fetch,
      onCodes: (c) => shown.push(c),
      onRemaining: (ms) => remaining.push(ms),
    });
  }

  it("asks at once, counts down every 500 ms and asks again exactly at the step boundary", async () => {
    const store = fakeStore();
    start(store);
    expect(store.fetch).toHaveBeenCalledTimes(1);
    await store.answer({ remainingMs: 1200, codes: [{ id: "a", code: "111111" }] });
    expect(shown.at(-1)).toEqual(new Map([["a", "111111"]]));
    expect(remaining.at(-1)).toBe(1200);

    await vi.advanceTimersByTimeAsync(500);
    expect(remaining.at(-1)).toBe(700);
    await vi.advanceTimersByTimeAsync(699);
    expect(store.fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.fetch).toHaveBeenCalledTimes(2);
    await store.answer({ remainingMs: 30000, codes: [{ id: "a", code: "222222" }] });
    expect(shown.at(-1)).toEqual(new Map([["a", "222222"]]));
    expect(remaining.at(-1)).toBe(30000);
    // The 500 ms tick past the boundary does not ask a second time.
    await vi.advanceTimersByTimeAsync(500);
    expect(store.fetch).toHaveBeenCalledTimes(2);
  });

  it("keeps the codes shown after a failed request and asks again at the next tick", async () => {
    const store = fakeStore();
    start(store);
    await store.answer({ remainingMs: 1200, codes: [{ id: "a", code: "111111" }] });
    await vi.advanceTimersByTimeAsync(1200);
    await store.fail();
    expect(shown).toHaveLength(1);
    expect(store.fetch).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(store.fetch).toHaveBeenCalledTimes(3);
  });

  it("runs a refresh asked for during a request after it, once", async () => {
    const store = fakeStore();
    start(store);
    refresh!.refresh();
    refresh!.refresh();
    expect(store.fetch).toHaveBeenCalledTimes(1);
    await store.answer({ remainingMs: 20000, codes: [] });
    expect(store.fetch).toHaveBeenCalledTimes(2);
    await store.answer({ remainingMs: 20000, codes: [{ id: "b", code: "333333" }] });
    expect(shown.at(-1)).toEqual(new Map([["b", "333333"]]));
    expect(store.fetch).toHaveBeenCalledTimes(2);
  });

  it("asks nothing once stopped", async () => {
    const store = fakeStore();
    start(store);
    await store.answer({ remainingMs: 1000, codes: [] });
    refresh!.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store.fetch).toHaveBeenCalledTimes(1);
  });
});
