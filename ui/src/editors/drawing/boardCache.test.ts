import { describe, expect, it } from "vitest";
import {
  boundsOfPixels, cacheRegionFor, containsRect, intersectRect, pixelRectOf, rectArea, strokeChange, subtractRect, unionRect,
  type PixelRect,
} from "./boardCache";
import type { Stroke } from "./drawingFormat";

const rect = (x: number, y: number, width: number, height: number): PixelRect => ({ x, y, width, height });
const stroke = (id: string): Stroke => ({ id, color: "#000000", width: 4, points: [[0, 0]] });

// Every pixel of `a` lies in exactly one of `parts` or in `b`, never in both.
function coversExactly(a: PixelRect, b: PixelRect, parts: PixelRect[]): void {
  for (let x = a.x; x < a.x + a.width; x += 1) {
    for (let y = a.y; y < a.y + a.height; y += 1) {
      const pixel = rect(x, y, 1, 1);
      const inParts = parts.filter((part) => containsRect(part, pixel)).length;
      const inB = containsRect(b, pixel) ? 1 : 0;
      expect(inParts + inB, `pixel ${x},${y}`).toBe(1);
    }
  }
  for (const part of parts) expect(containsRect(a, part)).toBe(true);
}

describe("cache regions", () => {
  it("grows the view by the margin on every side and holds the view", () => {
    const view = rect(-130, 40, 800, 500);
    const region = cacheRegionFor(view, 256);
    expect(region).toEqual(rect(-386, -216, 1312, 1012));
    expect(containsRect(region, view)).toBe(true);
  });

  it.each<[string, PixelRect, boolean]>([
    ["inside", rect(10, 10, 50, 50), true],
    ["the same rectangle", rect(0, 0, 100, 100), true],
    ["one pixel past the right edge", rect(51, 0, 50, 50), false],
    ["one pixel above", rect(0, -1, 50, 50), false],
    ["around it", rect(-10, -10, 120, 120), false],
  ])("contains: %s", (_name, inner, expected) => {
    expect(containsRect(rect(0, 0, 100, 100), inner)).toBe(expected);
  });

  it.each<[string, PixelRect, PixelRect, PixelRect | null]>([
    ["overlapping", rect(0, 0, 10, 10), rect(5, -5, 10, 10), rect(5, 0, 5, 5)],
    ["touching edges only", rect(0, 0, 10, 10), rect(10, 0, 10, 10), null],
    ["apart", rect(0, 0, 10, 10), rect(30, 30, 5, 5), null],
    ["one inside the other", rect(0, 0, 10, 10), rect(2, 3, 4, 5), rect(2, 3, 4, 5)],
  ])("intersects: %s", (_name, a, b, expected) => {
    expect(intersectRect(a, b)).toEqual(expected);
    expect(intersectRect(b, a)).toEqual(expected);
  });

  it.each<[string, PixelRect, PixelRect]>([
    ["moved right and down (an L of two strips)", rect(0, 0, 12, 8), rect(-5, -3, 12, 8)],
    ["moved left", rect(0, 0, 12, 8), rect(4, 0, 12, 8)],
    ["moved up", rect(0, 0, 12, 8), rect(0, 5, 12, 8)],
    ["a hole in the middle (four parts)", rect(0, 0, 9, 9), rect(3, 3, 3, 3)],
    ["the same area (nothing left)", rect(0, 0, 6, 6), rect(0, 0, 6, 6)],
    ["no overlap (all of it)", rect(0, 0, 6, 6), rect(20, 20, 6, 6)],
  ])("what a moved cache gains: %s", (_name, next, old) => {
    const parts = subtractRect(next, old);
    coversExactly(next, old, parts);
    const kept = intersectRect(next, old);
    expect(parts.reduce((sum, part) => sum + rectArea(part), 0) + (kept ? rectArea(kept) : 0)).toBe(rectArea(next));
  });

  it("takes a stroke's whole pixels, its width and smoothing included, at the scale", () => {
    const bounds = { left: 10, top: -4, right: 20.5, bottom: 6 };
    expect(pixelRectOf(bounds, 3, 1)).toEqual(rect(6, -8, 19, 18));
    expect(pixelRectOf(bounds, 3, 1.5)).toEqual(rect(9, -12, 28, 27));
    // Back to board units: the pixels cover the stroke's reach.
    const area = boundsOfPixels(pixelRectOf(bounds, 3, 1.5), 1.5);
    expect(area.left).toBeLessThanOrEqual(7);
    expect(area.right).toBeGreaterThanOrEqual(23.5);
    expect(unionRect(null, rect(1, 2, 3, 4))).toEqual(rect(1, 2, 3, 4));
    expect(unionRect(rect(0, 0, 2, 2), rect(5, -1, 1, 1))).toEqual(rect(0, -1, 6, 3));
  });
});

describe("what changed between two stroke lists", () => {
  const [a, b, c, d, e] = ["a", "b", "c", "d", "e"].map(stroke) as [Stroke, Stroke, Stroke, Stroke, Stroke];
  const moved = { ...b, points: [[9, 9]] } as Stroke;

  it.each<[string, Stroke[], Stroke[], ReturnType<typeof strokeChange>]>([
    ["the same strokes in a new list", [a, b, c], [a, b, c], { kind: "same" }],
    ["both empty", [], [], { kind: "same" }],
    ["a stroke drawn on top", [a, b], [a, b, c], { kind: "append", added: [c] }],
    ["the first strokes of a board", [], [a, b], { kind: "append", added: [a, b] }],
    ["the last stroke erased", [a, b, c], [a, b], { kind: "changed", changed: [c] }],
    ["a stroke in the middle erased", [a, b, c, d], [a, c, d], { kind: "changed", changed: [b] }],
    ["an erased stroke brought back by undo", [a, c, d], [a, b, c, d], { kind: "changed", changed: [b] }],
    ["a stroke moved to the top (a new object)", [a, b, c], [a, c, moved], { kind: "changed", changed: [moved, b] }],
    ["the move undone", [a, c, moved], [a, b, c], { kind: "changed", changed: [b, moved] }],
    ["everything replaced", [a, b], [d, e], { kind: "changed", changed: [d, e, a, b] }],
    ["all erased", [a, b], [], { kind: "changed", changed: [a, b] }],
    ["kept strokes in another order", [a, b, c], [a, c, b], { kind: "reordered" }],
  ])("%s", (_name, held, next, expected) => {
    expect(strokeChange(held, next)).toEqual(expected);
  });
});
