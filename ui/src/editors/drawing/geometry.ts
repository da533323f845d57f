// Board geometry of strokes: simplification of a drawn stroke, the distance
// from a point to a stroke, hit testing for the select tool and the eraser,
// stroke bounds and the selection frame. Pure.
import { boardCoordinate, type Point, type Stroke } from "./drawingFormat";

export const minPointerStep = 1.5;
export const simplifyTolerance = 2;
export const selectHitBase = 8;
export const eraserHitBase = 14;
/** A press turns into a drag once the pointer is more than this far from it. */
export const dragThreshold = 4;

export function boardPoint(x: number, y: number): Point {
  return [boardCoordinate(x), boardCoordinate(y)];
}

/** Squared distance from p to the segment a–b (to a when the segment has no length). */
export function segmentDistanceSquared(p: Point, a: Point, b: Point): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const length = dx * dx + dy * dy;
  let t = 0;
  if (length > 0) t = Math.min(1, Math.max(0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length));
  const x = a[0] + t * dx - p[0];
  const y = a[1] + t * dy - p[1];
  return x * x + y * y;
}

/**
 * Douglas-Peucker with tolerance 2: a point between two kept points is kept when
 * its squared distance to their segment is above 4. Strokes of one or two
 * points are only rounded and clamped. Iterative, so a very long stroke cannot
 * exhaust the call stack.
 */
export function simplify(points: readonly Point[], tolerance = simplifyTolerance): Point[] {
  const round = (p: Point): Point => [boardCoordinate(p[0]), boardCoordinate(p[1])];
  if (points.length <= 2) return points.map(round);
  const limit = tolerance * tolerance;
  const keep = new Uint8Array(points.length);
  keep[0] = 1;
  keep[points.length - 1] = 1;
  const spans: number[] = [0, points.length - 1];
  while (spans.length > 0) {
    const last = spans.pop()!;
    const first = spans.pop()!;
    let farthest = -1;
    let greatest = -1;
    for (let i = first + 1; i < last; i += 1) {
      const d = segmentDistanceSquared(points[i]!, points[first]!, points[last]!);
      if (d > greatest) {
        greatest = d;
        farthest = i;
      }
    }
    if (farthest >= 0 && greatest > limit) {
      keep[farthest] = 1;
      spans.push(first, farthest, farthest, last);
    }
  }
  const kept: Point[] = [];
  for (let i = 0; i < points.length; i += 1) if (keep[i]) kept.push(round(points[i]!));
  return kept;
}

export interface Bounds {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The box around a stroke's points (null for a stroke without points). */
export function pointBounds(points: readonly Point[]): Bounds | null {
  if (points.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const [x, y] of points) {
    if (x < left) left = x;
    if (x > right) right = x;
    if (y < top) top = y;
    if (y > bottom) bottom = y;
  }
  return { left, top, right, bottom };
}

/** Whether the stroke passes within `radius` of p (one point: that point; none: never). */
export function strokeHit(points: readonly Point[], p: Point, radius: number, bounds?: Bounds | null): boolean {
  if (points.length === 0) return false;
  if (bounds && (p[0] < bounds.left - radius || p[0] > bounds.right + radius || p[1] < bounds.top - radius || p[1] > bounds.bottom + radius)) {
    return false;
  }
  const limit = radius * radius;
  if (points.length === 1) {
    const dx = points[0]![0] - p[0];
    const dy = points[0]![1] - p[1];
    return dx * dx + dy * dy <= limit;
  }
  for (let i = 1; i < points.length; i += 1) {
    if (segmentDistanceSquared(p, points[i - 1]!, points[i]!) <= limit) return true;
  }
  return false;
}

/** Stroke bounds, looked up once per list of points (the points of a stroke never change in place). */
export type BoundsOf = (points: readonly Point[]) => Bounds | null;

const boundsCache = new WeakMap<readonly Point[], Bounds | null>();
export const cachedBounds: BoundsOf = (points) => {
  let bounds = boundsCache.get(points);
  if (bounds === undefined) {
    bounds = pointBounds(points);
    boundsCache.set(points, bounds);
  }
  return bounds;
};

/** The topmost stroke (last drawn first) within 8 + its width of p, or null. */
export function strokeToSelect(strokes: readonly Stroke[], p: Point, boundsOf: BoundsOf = cachedBounds): Stroke | null {
  for (let i = strokes.length - 1; i >= 0; i -= 1) {
    const stroke = strokes[i]!;
    if (strokeHit(stroke.points, p, selectHitBase + stroke.width, boundsOf(stroke.points))) return stroke;
  }
  return null;
}

/** The strokes the eraser at p removes: every one within 14 + its width. */
export function strokesToErase(strokes: readonly Stroke[], p: Point, boundsOf: BoundsOf = cachedBounds): Set<Stroke> {
  const erased = new Set<Stroke>();
  for (const stroke of strokes) {
    if (strokeHit(stroke.points, p, eraserHitBase + stroke.width, boundsOf(stroke.points))) erased.add(stroke);
  }
  return erased;
}

/** The dashed frame around a selected stroke: bounds grown by 6 + width / 2, at least 16 by 16. */
export function selectionFrame(stroke: Stroke, boundsOf: BoundsOf = cachedBounds): { x: number; y: number; width: number; height: number } | null {
  const bounds = boundsOf(stroke.points);
  if (!bounds) return null;
  const grow = 6 + stroke.width / 2;
  let x = bounds.left - grow;
  let y = bounds.top - grow;
  let width = bounds.right - bounds.left + 2 * grow;
  let height = bounds.bottom - bounds.top + 2 * grow;
  if (width < 16) {
    x -= (16 - width) / 2;
    width = 16;
  }
  if (height < 16) {
    y -= (16 - height) / 2;
    height = 16;
  }
  return { x, y, width, height };
}

/** Whether the pointer has gone more than the drag threshold from the press. */
export function pastDragThreshold(dx: number, dy: number): boolean {
  return dx * dx + dy * dy > dragThreshold * dragThreshold;
}

/** The stroke's points shifted by (dx, dy), rounded and clamped. */
export function shiftedPoints(points: readonly Point[], dx: number, dy: number): Point[] {
  return points.map((p) => [boardCoordinate(p[0] + dx), boardCoordinate(p[1] + dy)] as Point);
}
