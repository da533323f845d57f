// Drawing strokes on the board's canvas. Finished strokes are rasterised into
// a cache canvas covering the view and a margin around it; a redraw copies the
// view's part of the cache and draws only the live stroke (the one being drawn
// or moved) over it, so panning costs one image copy however many strokes the
// board holds. The cache is drawn again only where needed: a stroke added on
// top is drawn onto it, removed or inserted strokes redraw the area under
// them, a view leaving the cached area moves the cache (keeping the pixels it
// still covers and drawing the strips it gains), and a new scale or view size
// redraws it whole.
// Each stroke's path is built once per list of points and kept (a stroke's
// points never change in place, except the live stroke's, which is traced anew).
import {
  boundsOfPixels, cacheMarginPoints, cacheRegionFor, containsRect, intersectRect, pixelRectOf, rectArea, strokeChange,
  subtractRect, unionRect, type PixelRect,
} from "./boardCache";
import type { Point, Stroke } from "./drawingFormat";
import { cachedBounds, type Bounds } from "./geometry";

/** The path of a stroke: a dot for one point; else quadratic curves through the midpoints, a line to the last. */
export function tracePath(path: CanvasPath, points: readonly Point[]): void {
  const count = points.length;
  if (count === 0) return;
  const [x0, y0] = points[0]!;
  path.moveTo(x0, y0);
  for (let k = 1; k < count - 1; k += 1) {
    const [x, y] = points[k]!;
    const [nx, ny] = points[k + 1]!;
    path.quadraticCurveTo(x, y, (x + nx) / 2, (y + ny) / 2);
  }
  if (count > 1) {
    const [xl, yl] = points[count - 1]!;
    path.lineTo(xl, yl);
  }
}

export interface View {
  /** Board point at the view's top-left corner. */
  cameraX: number;
  cameraY: number;
  /** Canvas pixels per point. */
  scale: number;
}

/** How far past its points a stroke's pixels may reach: half its width and one unit of smoothing. */
const reachOf = (stroke: Stroke): number => stroke.width / 2 + 1;

function meets(bounds: Bounds | null, reach: number, area: Bounds): boolean {
  return !!bounds && bounds.right + reach >= area.left && bounds.left - reach <= area.right && bounds.bottom + reach >= area.top && bounds.top - reach <= area.bottom;
}

export class StrokeRenderer {
  private paths = new WeakMap<readonly Point[], Path2D>();
  private cache: HTMLCanvasElement | null = null;
  private cacheContext: CanvasRenderingContext2D | null = null;
  /** The board pixels the cache holds; null when it holds nothing. */
  private region: PixelRect | null = null;
  private regionScale = 0;
  /** The strokes the cache shows: the first `heldCount` of `held` (lists are replaced, never changed in place). */
  private held: readonly Stroke[] = [];
  private heldCount = 0;

  constructor(
    private readonly context: CanvasRenderingContext2D,
    private readonly makeCanvas: () => HTMLCanvasElement = () => document.createElement("canvas"),
  ) {}

  private pathOf(points: readonly Point[]): Path2D {
    let path = this.paths.get(points);
    if (!path) {
      path = new Path2D();
      tracePath(path, points);
      this.paths.set(points, path);
    }
    return path;
  }

  /**
   * Shows the strokes in list order at the view's position. `live`, when it is
   * the last stroke, is drawn over the cache rather than into it.
   */
  redraw(strokes: readonly Stroke[], view: View, live: Stroke | null): void {
    const ctx = this.context;
    const canvas = ctx.canvas;
    const scale = view.scale;
    const shown: PixelRect = { x: Math.round(view.cameraX * scale), y: Math.round(view.cameraY * scale), width: canvas.width, height: canvas.height };
    const liveStroke = live && strokes.length > 0 && strokes[strokes.length - 1] === live ? live : null;
    const count = liveStroke ? strokes.length - 1 : strokes.length;
    const cache = this.updateCache(strokes, count, shown, scale);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, shown.width, shown.height);
    ctx.drawImage(cache, shown.x - this.region!.x, shown.y - this.region!.y, shown.width, shown.height, 0, 0, shown.width, shown.height);
    if (!liveStroke || liveStroke.points.length === 0) return;
    // Whole-pixel offset, as the cache is copied: the live stroke lines up with the rest.
    ctx.setTransform(scale, 0, 0, scale, -shown.x, -shown.y);
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    if (liveStroke.points.length === 1) {
      this.dot(ctx, liveStroke, liveStroke.points[0]!);
      return;
    }
    ctx.strokeStyle = liveStroke.color;
    ctx.lineWidth = liveStroke.width;
    ctx.beginPath();
    tracePath(ctx, liveStroke.points);
    ctx.stroke();
  }

  /** Frees the cache's pixels; the next redraw draws it anew. */
  release(): void {
    if (this.cache) {
      this.cache.width = 1;
      this.cache.height = 1;
    }
    this.region = null;
    this.held = [];
    this.heldCount = 0;
  }

  private updateCache(strokes: readonly Stroke[], count: number, shown: PixelRect, scale: number): HTMLCanvasElement {
    if (!this.cache) {
      this.cache = this.makeCanvas();
      this.cacheContext = this.cache.getContext("2d")!;
    }
    const cache = this.cache;
    const margin = Math.round(cacheMarginPoints * scale);
    const wanted = cacheRegionFor(shown, margin);
    const region = this.region;
    if (!region || this.regionScale !== scale || region.width !== wanted.width || region.height !== wanted.height) {
      if (cache.width !== wanted.width) cache.width = wanted.width;
      if (cache.height !== wanted.height) cache.height = wanted.height;
      this.region = wanted;
      this.regionScale = scale;
      this.drawArea(strokes, count, wanted);
      this.hold(strokes, count);
      return cache;
    }
    if (strokes !== this.held || count !== this.heldCount) {
      this.applyChange(strokes, count, region, scale);
      this.hold(strokes, count);
    }
    if (!containsRect(region, shown)) this.moveRegion(strokes, count, region, wanted);
    return cache;
  }

  private hold(strokes: readonly Stroke[], count: number): void {
    this.held = strokes;
    this.heldCount = count;
  }

  private applyChange(strokes: readonly Stroke[], count: number, region: PixelRect, scale: number): void {
    const next = count === strokes.length ? strokes : strokes.slice(0, count);
    const held = this.heldCount === this.held.length ? this.held : this.held.slice(0, this.heldCount);
    const change = strokeChange(held, next);
    switch (change.kind) {
      case "same":
        return;
      case "append": {
        const ctx = this.cacheContext!;
        ctx.setTransform(scale, 0, 0, scale, -region.x, -region.y);
        this.drawStrokes(ctx, change.added, 0, change.added.length, boundsOfPixels(region, scale));
        return;
      }
      case "reordered":
        this.drawArea(strokes, count, region);
        return;
      case "changed": {
        let dirty: PixelRect | null = null;
        for (const stroke of change.changed) {
          const bounds = cachedBounds(stroke.points);
          if (bounds) dirty = unionRect(dirty, pixelRectOf(bounds, reachOf(stroke), scale));
        }
        const area = dirty && intersectRect(dirty, region);
        if (area) this.drawArea(strokes, count, rectArea(area) * 2 > rectArea(region) ? region : area);
      }
    }
  }

  /** Moves the cached area to `next`, keeping the pixels both cover and drawing the rest. */
  private moveRegion(strokes: readonly Stroke[], count: number, region: PixelRect, next: PixelRect): void {
    const ctx = this.cacheContext!;
    const cache = this.cache!;
    const kept = intersectRect(region, next);
    this.region = next;
    if (!kept) {
      this.drawArea(strokes, count, next);
      return;
    }
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(kept.x - next.x, kept.y - next.y, kept.width, kept.height);
    ctx.clip();
    // A canvas drawn onto itself is copied first; "copy" replaces what lay under the kept pixels.
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(cache, region.x - next.x, region.y - next.y);
    ctx.restore();
    for (const strip of subtractRect(next, region)) this.drawArea(strokes, count, strip);
  }

  /** Clears `area` (board pixels inside the cache) and draws the strokes that reach into it. */
  private drawArea(strokes: readonly Stroke[], count: number, area: PixelRect): void {
    const ctx = this.cacheContext!;
    const region = this.region!;
    const scale = this.regionScale;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(area.x - region.x, area.y - region.y, area.width, area.height);
    ctx.clip();
    ctx.clearRect(area.x - region.x, area.y - region.y, area.width, area.height);
    ctx.setTransform(scale, 0, 0, scale, -region.x, -region.y);
    this.drawStrokes(ctx, strokes, 0, count, boundsOfPixels(area, scale));
    ctx.restore();
  }

  private drawStrokes(ctx: CanvasRenderingContext2D, strokes: readonly Stroke[], from: number, to: number, area: Bounds): void {
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    for (let i = from; i < to; i += 1) {
      const stroke = strokes[i]!;
      const points = stroke.points;
      if (points.length === 0 || !meets(cachedBounds(points), reachOf(stroke), area)) continue;
      if (points.length === 1) {
        this.dot(ctx, stroke, points[0]!);
        continue;
      }
      ctx.strokeStyle = stroke.color;
      ctx.lineWidth = stroke.width;
      ctx.stroke(this.pathOf(points));
    }
  }

  private dot(ctx: CanvasRenderingContext2D, stroke: Stroke, [x, y]: Point): void {
    ctx.fillStyle = stroke.color;
    ctx.beginPath();
    ctx.arc(x, y, stroke.width / 2, 0, Math.PI * 2);
    ctx.fill();
  }
}
