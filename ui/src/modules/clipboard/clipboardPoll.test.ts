import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ClipboardSnapshot } from "../../bridge/hostApi";
import { startClipboardPoll, type ClipboardPoll } from "./clipboardPoll";

describe("startClipboardPoll", () => {
  let poll: ClipboardPoll | undefined;
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    poll?.stop();
    vi.useRealTimers();
  });

  it("polls at once and every 700 ms, capturing only snapshots with text", async () => {
    const answers: (ClipboardSnapshot | null)[] = [{ changeCount: 1, text: "  first " }, null, { changeCount: 3, text: "" }];
    const read = vi.fn(async () => answers.shift() ?? null);
    const capture = vi.fn(async () => null);
    poll = startClipboardPoll({ read, capture, intervalMs: 700 });
    await vi.advanceTimersByTimeAsync(0);
    expect(read).toHaveBeenCalledTimes(1);
    expect(capture).toHaveBeenCalledWith("  first ");
    await vi.advanceTimersByTimeAsync(1400);
    expect(read).toHaveBeenCalledTimes(3);
    expect(capture).toHaveBeenCalledTimes(1);
  });

  it("never runs two polls at once and ignores failures", async () => {
    let release: (s: ClipboardSnapshot | null) => void = () => {};
    const read = vi
      .fn<() => Promise<ClipboardSnapshot | null>>()
      .mockImplementationOnce(() => new Promise((resolve) => (release = resolve)))
      .mockImplementationOnce(() => Promise.reject(new Error("failed to read clipboard")))
      .mockImplementation(async () => ({ changeCount: 9, text: "later" }));
    const capture = vi.fn(async () => null);
    poll = startClipboardPoll({ read, capture, intervalMs: 700 });
    await vi.advanceTimersByTimeAsync(2100);
    expect(read).toHaveBeenCalledTimes(1);
    release(null);
    await vi.advanceTimersByTimeAsync(700);
    expect(read).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(700);
    expect(read).toHaveBeenCalledTimes(3);
    expect(capture).toHaveBeenCalledWith("later");
  });

  it("stops polling when stopped", async () => {
    const read = vi.fn(async () => null);
    poll = startClipboardPoll({ read, capture: async () => null, intervalMs: 700 });
    poll.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(read).toHaveBeenCalledTimes(1);
  });
});
