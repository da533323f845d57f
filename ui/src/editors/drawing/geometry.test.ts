import { describe, expect, it } from "vitest";
import type { Point, Stroke } from "./drawingFormat";
import {
  pastDragThreshold, pointBounds, segmentDistanceSquared, selectionFrame, simplify, strokeHit, strokesToErase, strokeToSelect,
} from "./geometry";

const stroke = (id: string, width: number, points: Point[]): Stroke => ({ id, color: "#000000", width, points });

describe("simplification", () => {
  it.each<[string, Point[], Point[]]>([
    ["a straight line through many points keeps its ends", Array.from({ length: 50 }, (_, i) => [i * 2, 10] as Point), [[0, 10], [98, 10]]],
    ["a middle point at squared distance 4 is dropped", [[0, 0], [50, 2], [100, 0]], [[0, 0], [100, 0]]],
    ["a middle point at squared distance 9 survives", [[0, 0], [50, 3], [100, 0]], [[0, 0], [50, 3], [100, 0]]],
    ["one point is only rounded", [[1.6, -0.4]], [[2, 0]]],
    ["two points are only rounded and clamped", [[0, 0], [2e6, 5.5]], [[0, 0], [1_000_000, 6]]],
    ["a corner survives, the points along its legs do not", [[0, 0], [5, 0], [10, 0], [10, 5], [10, 10]], [[0, 0], [10, 0], [10, 10]]],
    ["no points", [], []],
  ])("%s", (_name, points, expected) => {
    expect(simplify(points)).toEqual(expected);
  });

  it("keeps every corner of a long zigzag without exhausting the call stack", () => {
    // Every split lands next to an end: as many levels as points, past what recursion would survive.
    const points = Array.from({ length: 12_000 }, (_, i) => [i % 2 === 0 ? 0 : 100, i * 10] as Point);
    expect(simplify(points)).toEqual(points);
  });
});

describe("hit testing", () => {
  it("measures the distance to a segment, clamped to its ends, and to a point for a segment of no length", () => {
    expect(segmentDistanceSquared([5, 3], [0, 0], [10, 0])).toBe(9);
    expect(segmentDistanceSquared([-3, 4], [0, 0], [10, 0])).toBe(25);
    expect(segmentDistanceSquared([13, 4], [0, 0], [10, 0])).toBe(25);
    expect(segmentDistanceSquared([3, 4], [0, 0], [0, 0])).toBe(25);
  });

  // Select reaches 8 + width, the eraser 14 + width, both inclusive.
  const line = stroke("line", 4, [[0, 0], [100, 0]]);
  const dot = stroke("dot", 2, [[0, 0]]);
  it.each<[string, Stroke, Point, boolean, boolean]>([
    ["on the line", line, [50, 0], true, true],
    ["at 12 from a width-4 line", line, [50, 12], true, true],
    ["at 13 from a width-4 line", line, [50, 13], false, true],
    ["at 18 from a width-4 line", line, [50, 18], false, true],
    ["at 19 from a width-4 line", line, [50, 19], false, false],
    ["past the end, within reach", line, [110, 0], true, true],
    ["at 10 from a dot of width 2", dot, [6, 8], true, true],
    ["at 16 from a dot of width 2", dot, [0, 16], false, true],
    ["at 17 from a dot of width 2", dot, [0, 17], false, false],
  ])("%s: select %s, eraser %s", (_name, target, p, selects, erases) => {
    expect(strokeToSelect([target], p)).toBe(selects ? target : null);
    expect(strokesToErase([target], p).has(target)).toBe(erases);
  });

  it("never hits a stroke without points", () => {
    expect(strokeHit([], [0, 0], 100)).toBe(false);
  });

  it("selects the topmost stroke under the point and erases every stroke within reach", () => {
    const below = stroke("below", 2, [[0, 0], [100, 0]]);
    const above = stroke("above", 2, [[0, 4], [100, 4]]);
    const far = stroke("far", 2, [[0, 200], [100, 200]]);
    expect(strokeToSelect([below, above, far], [50, 2])).toBe(above);
    expect(strokeToSelect([above, below, far], [50, 2])).toBe(below);
    expect([...strokesToErase([below, above, far], [50, 2])]).toEqual([below, above]);
  });
});

describe("selection frame", () => {
  it("grows the stroke bounds by 6 + width / 2", () => {
    expect(selectionFrame(stroke("s", 4, [[10, 20], [110, 70]]))).toEqual({ x: 2, y: 12, width: 116, height: 66 });
  });
  it("is at least 16 by 16, centred on the stroke", () => {
    expect(selectionFrame(stroke("s", 2, [[50, 50]]))).toEqual({ x: 42, y: 42, width: 16, height: 16 });
  });
  it("is none for a stroke without points", () => {
    expect(selectionFrame(stroke("s", 2, []))).toBeNull();
    expect(pointBounds([])).toBeNull();
  });
});

describe("drag threshold", () => {
  it.each([[3, 0, false], [4, 0, false], [5, 0, true], [3, 3, true], [0, -5, true]])("moved (%s, %s): %s", (dx, dy, past) => {
    expect(pastDragThreshold(dx, dy)).toBe(past);
  });
});
