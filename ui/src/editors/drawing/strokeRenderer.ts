// Drawing strokes on the board's canvas. Each finished stroke's path and bounds
// are built once per list of points and kept (a stroke's points never change in
// place), so a redraw neither re-simplifies nor re-measures: it clears the
// canvas and strokes the kept paths of the strokes whose bounds meet the view.
// The stroke being drawn is the one whose points grow: its path is built anew.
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

interface Kept {
  path: Path2D;
  bounds: Bounds | null;
}

export interface View {
  /** Board point at the view's top-left corner. */
  cameraX: number;
  cameraY: number;
  /** View size in points. */
  width: number;
  height: number;
  /** Canvas pixels per point. */
  scale: number;
}

export class StrokeRenderer {
  private kept = new WeakMap<readonly Point[], Kept>();

  constructor(private readonly context: CanvasRenderingContext2D) {}

  private keptFor(points: readonly Point[]): Kept {
    let kept = this.kept.get(points);
    if (!kept) {
      const path = new Path2D();
      if (points.length > 1) tracePath(path, points);
      kept = { path, bounds: cachedBounds(points) };
      this.kept.set(points, kept);
    }
    return kept;
  }

  /** Clears the canvas and draws, in list order, every stroke that shows in the view. Returns how many were drawn. */
  redraw(strokes: readonly Stroke[], view: View, growing: Stroke | null): number {
    const ctx = this.context;
    const canvas = ctx.canvas;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(view.scale, 0, 0, view.scale, -view.cameraX * view.scale, -view.cameraY * view.scale);
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    const left = view.cameraX;
    const top = view.cameraY;
    const right = left + view.width;
    const bottom = top + view.height;
    let drawn = 0;
    for (const stroke of strokes) {
      const points = stroke.points;
      if (points.length === 0) continue;
      if (stroke === growing) {
        this.drawGrowing(stroke);
        drawn += 1;
        continue;
      }
      const kept = this.keptFor(points);
      const b = kept.bounds!;
      const reach = stroke.width / 2 + 1;
      if (b.right + reach < left || b.left - reach > right || b.bottom + reach < top || b.top - reach > bottom) continue;
      drawn += 1;
      if (points.length === 1) {
        this.dot(stroke, points[0]!);
        continue;
      }
      ctx.strokeStyle = stroke.color;
      ctx.lineWidth = stroke.width;
      ctx.stroke(kept.path);
    }
    return drawn;
  }

  private dot(stroke: Stroke, [x, y]: Point): void {
    const ctx = this.context;
    ctx.fillStyle = stroke.color;
    ctx.beginPath();
    ctx.arc(x, y, stroke.width / 2, 0, Math.PI * 2);
    ctx.fill();
  }

  private drawGrowing(stroke: Stroke): void {
    if (stroke.points.length === 1) {
      this.dot(stroke, stroke.points[0]!);
      return;
    }
    const ctx = this.context;
    ctx.strokeStyle = stroke.color;
    ctx.lineWidth = stroke.width;
    ctx.beginPath();
    tracePath(ctx, stroke.points);
    ctx.stroke();
  }
}
