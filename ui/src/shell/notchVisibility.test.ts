import { beforeEach, describe, expect, it } from "vitest";
import { createNotchVisibility, type FrameScheduler } from "./notchVisibility";

/** Frames run only when the test says a frame has passed. */
class ManualFrames implements FrameScheduler {
  private next = 1;
  readonly queued = new Map<number, () => void>();
  request = (run: () => void) => {
    const id = this.next++;
    this.queued.set(id, run);
    return id;
  };
  cancel = (id: number) => {
    this.queued.delete(id);
  };
  frame() {
    const runs = [...this.queued.values()];
    this.queued.clear();
    for (const run of runs) run();
  }
}

describe("notch visibility", () => {
  let frames: ManualFrames;
  beforeEach(() => {
    frames = new ManualFrames();
  });

  it("starts as given", () => {
    expect(createNotchVisibility(false, frames).visible.value).toBe(false);
    expect(createNotchVisibility(true, frames).visible.value).toBe(true);
  });

  it("opens one frame after notch-open", () => {
    const notch = createNotchVisibility(false, frames);
    notch.open();
    expect(notch.visible.value).toBe(false);
    frames.frame();
    expect(notch.visible.value).toBe(true);
  });

  it("folds first on every opening, so each one unfolds anew", () => {
    const notch = createNotchVisibility(false, frames);
    notch.open();
    frames.frame();
    notch.open();
    expect(notch.visible.value).toBe(false);
    frames.frame();
    expect(notch.visible.value).toBe(true);
  });

  it("two openings in one frame leave a single pending unfold", () => {
    const notch = createNotchVisibility(false, frames);
    notch.open();
    notch.open();
    expect(frames.queued.size).toBe(1);
  });

  it("notch-close cancels a pending unfold", () => {
    const notch = createNotchVisibility(false, frames);
    notch.open();
    notch.close();
    frames.frame();
    expect(notch.visible.value).toBe(false);
  });

  it("notch-close on an already folded panel is harmless", () => {
    const notch = createNotchVisibility(false, frames);
    notch.close();
    expect(notch.visible.value).toBe(false);
    notch.open();
    frames.frame();
    notch.close();
    expect(notch.visible.value).toBe(false);
  });

  it("dispose cancels the pending frame", () => {
    const notch = createNotchVisibility(false, frames);
    notch.open();
    notch.dispose();
    expect(frames.queued.size).toBe(0);
  });
});
