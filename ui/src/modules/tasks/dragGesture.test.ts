import { describe, expect, it } from "vitest";
import { passedDragThreshold } from "./dragGesture";

describe("passedDragThreshold", () => {
  const start = { x: 100, y: 100 };
  it.each<[string, number, number, boolean]>([
    ["no move", 100, 100, false],
    ["5 px right", 105, 100, false],
    ["6 px right", 106, 100, true],
    ["6 px up", 100, 94, true],
    ["just short on the diagonal (4.2, 4.2)", 104.2, 104.2, false],
    ["on the diagonal (4.25, 4.25)", 104.25, 95.75, true],
  ])("%s", (_name, x, y, passed) => {
    expect(passedDragThreshold(start, { x, y })).toBe(passed);
  });
});
