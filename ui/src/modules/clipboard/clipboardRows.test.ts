import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { copiedTime, rowNumber } from "./clipboardRows";
import { createCopiedBadge } from "./copiedBadge";

describe("clipboard rows", () => {
  it("number their places with two digits", () => {
    expect([0, 8, 9].map(rowNumber)).toEqual(["01", "09", "10"]);
  });

  it("show the copy time as two-digit hour and minute in both languages", () => {
    const at = new Date(2026, 0, 5, 7, 4).toISOString();
    expect(copiedTime(at, "en")).toBe("07:04");
    expect(copiedTime(at, "ru")).toBe("07:04");
    expect(copiedTime(new Date(2026, 0, 5, 19, 30).toISOString(), "en")).toBe("19:30");
  });
});

describe("createCopiedBadge", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows on one row for its time; a later copy moves it and restarts the time", () => {
    const badge = createCopiedBadge(2400);
    badge.show("a");
    vi.advanceTimersByTime(2000);
    badge.show("b");
    expect(badge.shownId.value).toBe("b");
    vi.advanceTimersByTime(2399);
    expect(badge.shownId.value).toBe("b");
    vi.advanceTimersByTime(1);
    expect(badge.shownId.value).toBeNull();
  });

  it("hides only when it shows on the row named", () => {
    const badge = createCopiedBadge(2400);
    badge.show("a");
    badge.hide("b");
    expect(badge.shownId.value).toBe("a");
    badge.hide("a");
    expect(badge.shownId.value).toBeNull();
  });
});
