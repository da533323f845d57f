import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChangeEmission, changeDelayMs } from "./changeEmission";

describe("ChangeEmission", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const make = () => {
    const emitted: number[] = [];
    const emission = new ChangeEmission<object>(() => emitted.push(Date.now()));
    return { emitted, emission };
  };

  it("emits once, 350 ms after the last of a burst of edits", () => {
    const { emitted, emission } = make();
    const start = Date.now();
    for (let i = 0; i < 3; i++) {
      emission.edited({});
      vi.advanceTimersByTime(100);
    }
    expect(emitted).toEqual([]);
    vi.advanceTimersByTime(changeDelayMs - 100 - 1);
    expect(emitted).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(emitted).toEqual([start + 200 + changeDelayMs]);
    expect(emission.pending).toBe(false);
    vi.advanceTimersByTime(10 * changeDelayMs);
    expect(emitted).toHaveLength(1);
  });

  it("emits again after a later edit", () => {
    const { emitted, emission } = make();
    emission.edited({});
    vi.advanceTimersByTime(changeDelayMs);
    emission.edited({});
    vi.advanceTimersByTime(changeDelayMs);
    expect(emitted).toHaveLength(2);
  });

  it("cancel drops a pending emission", () => {
    const { emitted, emission } = make();
    emission.edited({});
    vi.advanceTimersByTime(changeDelayMs - 1);
    emission.cancel();
    vi.advanceTimersByTime(10 * changeDelayMs);
    expect(emitted).toEqual([]);
    expect(emission.pending).toBe(false);
  });

  it("keeps the last local edit until it is forgotten", () => {
    const { emission } = make();
    const first = {};
    const second = {};
    expect(emission.isLastLocalEdit(first)).toBe(false);
    emission.edited(first);
    expect(emission.isLastLocalEdit(first)).toBe(true);
    emission.edited(second);
    expect(emission.isLastLocalEdit(first)).toBe(false);
    expect(emission.isLastLocalEdit(second)).toBe(true);
    vi.advanceTimersByTime(changeDelayMs);
    expect(emission.isLastLocalEdit(second)).toBe(true);
    emission.forgetLocalEdit();
    expect(emission.isLastLocalEdit(second)).toBe(false);
  });
});
