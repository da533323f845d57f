// The arithmetic of the board's raster cache: rectangles in board pixels
// (board units times the canvas scale, whole pixels), the area cached around
// the view, what a move of that area leaves to draw, and what changed between
// two stroke lists. Pure: the canvas work is in strokeRenderer.ts.
import type { Stroke } from "./drawingFormat";
import type { Bounds } from "./geometry";

/** A rectangle of whole board pixels. */
export interface PixelRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Points of board kept rasterised beyond each edge of the view, so panning copies pixels instead of drawing strokes. */
export const cacheMarginPoints = 256;

export function rectArea(rect: PixelRect): number {
  return rect.width * rect.height;
}

export function containsRect(outer: PixelRect, inner: PixelRect): boolean {
  return (
    inner.x >= outer.x &&
    inner.y >= outer.y &&
    inner.x + inner.width <= outer.x + outer.width &&
    inner.y + inner.height <= outer.y + outer.height
  );
}

export function intersectRect(a: PixelRect, b: PixelRect): PixelRect | null {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.width, b.x + b.width);
  const bottom = Math.min(a.y + a.height, b.y + b.height);
  return right > x && bottom > y ? { x, y, width: right - x, height: bottom - y } : null;
}

/** The parts of `a` outside `b`: up to four rectangles that do not overlap. */
export function subtractRect(a: PixelRect, b: PixelRect): PixelRect[] {
  const inner = intersectRect(a, b);
  if (!inner) return rectArea(a) > 0 ? [a] : [];
  const parts: PixelRect[] = [];
  const aRight = a.x + a.width;
  const aBottom = a.y + a.height;
  const iRight = inner.x + inner.width;
  const iBottom = inner.y + inner.height;
  if (inner.y > a.y) parts.push({ x: a.x, y: a.y, width: a.width, height: inner.y - a.y });
  if (iBottom < aBottom) parts.push({ x: a.x, y: iBottom, width: a.width, height: aBottom - iBottom });
  if (inner.x > a.x) parts.push({ x: a.x, y: inner.y, width: inner.x - a.x, height: inner.height });
  if (iRight < aRight) parts.push({ x: iRight, y: inner.y, width: aRight - iRight, height: inner.height });
  return parts;
}

/** The area to cache for a view: the view grown by `margin` pixels on every side. */
export function cacheRegionFor(view: PixelRect, margin: number): PixelRect {
  return { x: view.x - margin, y: view.y - margin, width: view.width + 2 * margin, height: view.height + 2 * margin };
}

/**
 * The whole pixels a stroke may touch: its point bounds grown by `reach` board
 * units (half its width and a little for smoothing), at `scale` pixels a unit.
 */
export function pixelRectOf(bounds: Bounds, reach: number, scale: number): PixelRect {
  const x = Math.floor((bounds.left - reach) * scale) - 1;
  const y = Math.floor((bounds.top - reach) * scale) - 1;
  const right = Math.ceil((bounds.right + reach) * scale) + 1;
  const bottom = Math.ceil((bounds.bottom + reach) * scale) + 1;
  return { x, y, width: right - x, height: bottom - y };
}

/** The smallest rectangle holding both. */
export function unionRect(a: PixelRect | null, b: PixelRect): PixelRect {
  if (!a) return b;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

/** The board units a rectangle of board pixels covers. */
export function boundsOfPixels(rect: PixelRect, scale: number): Bounds {
  return { left: rect.x / scale, top: rect.y / scale, right: (rect.x + rect.width) / scale, bottom: (rect.y + rect.height) / scale };
}

/**
 * How the strokes to draw changed since the cache was drawn (strokes are
 * compared by identity: a changed stroke is a new object).
 * - "same": nothing to do;
 * - "append": only `added`, at the end of the list, so they go on top of what is cached;
 * - "changed": strokes were removed or put in between (`changed` holds both kinds),
 *   the others kept their order: the area under `changed` is drawn again;
 * - "reordered": kept strokes changed their order: everything is drawn again.
 */
export type StrokeChange =
  | { kind: "same" }
  | { kind: "append"; added: Stroke[] }
  | { kind: "changed"; changed: Stroke[] }
  | { kind: "reordered" };

export function strokeChange(held: readonly Stroke[], next: readonly Stroke[]): StrokeChange {
  let prefix = 0;
  const shorter = Math.min(held.length, next.length);
  while (prefix < shorter && held[prefix] === next[prefix]) prefix += 1;
  if (prefix === held.length) return prefix === next.length ? { kind: "same" } : { kind: "append", added: next.slice(prefix) };
  const heldAt = new Map<Stroke, number>();
  for (let i = prefix; i < held.length; i += 1) heldAt.set(held[i]!, i);
  const changed: Stroke[] = [];
  let lastKept = -1;
  for (let i = prefix; i < next.length; i += 1) {
    const stroke = next[i]!;
    const at = heldAt.get(stroke);
    if (at === undefined) {
      changed.push(stroke);
      continue;
    }
    if (at < lastKept) return { kind: "reordered" };
    lastKept = at;
    heldAt.delete(stroke);
  }
  // What is left in the map was removed.
  for (const stroke of heldAt.keys()) changed.push(stroke);
  return { kind: "changed", changed };
}
