import { describe, expect, it } from "vitest";
import { widthChangedEnough } from "./titleAutosize";

describe("widthChangedEnough", () => {
  it.each<[number, number, boolean]>([
    [300, 300, false],
    [300, 300.4, false],
    [300, 300.5, true],
    [300, 299.5, true],
    [300, 299.6, false],
    [-1, 0, true],
  ])("%d -> %d: %s", (before, after, changed) => {
    expect(widthChangedEnough(before, after)).toBe(changed);
  });
});
