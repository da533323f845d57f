// What the read-only view of a drawing note shows: its strokes and text cards
// as stored, and the board area around them. Lenient: an entry that does not
// read as a stroke or a card is left out, never an error.

export interface PreviewStroke {
  readonly color: string;
  readonly width: number;
  readonly points: readonly (readonly [number, number])[];
}

export interface PreviewCard {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly text: string;
  readonly color: string;
  readonly fontSize: number;
}

export interface DrawingPreview {
  readonly strokes: readonly PreviewStroke[];
  readonly cards: readonly PreviewCard[];
  /** The board area to show: every stroke and card with a margin; null for an empty drawing. */
  readonly box: { readonly x: number; readonly y: number; readonly width: number; readonly height: number } | null;
}

const margin = 24;
const colour = /^#[0-9a-fA-F]{6}$/;

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function finite(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

function colourOf(value: unknown): string {
  return typeof value === "string" && colour.test(value) ? value : "#888888";
}

function pointsOf(value: unknown): [number, number][] {
  if (!Array.isArray(value)) return [];
  const points: [number, number][] = [];
  for (const point of value) {
    if (Array.isArray(point) && typeof point[0] === "number" && typeof point[1] === "number"
      && Number.isFinite(point[0]) && Number.isFinite(point[1])) {
      points.push([point[0], point[1]]);
    }
  }
  return points;
}

export function readDrawingPreview(document: unknown): DrawingPreview {
  const root = record(document);
  const strokes: PreviewStroke[] = [];
  const cards: PreviewCard[] = [];
  for (const entry of Array.isArray(root?.strokes) ? root.strokes : []) {
    const stroke = record(entry);
    const points = pointsOf(stroke?.points);
    if (!stroke || points.length === 0) continue;
    strokes.push({ color: colourOf(stroke.color), width: Math.max(1, finite(stroke.width, 2)), points });
  }
  for (const entry of Array.isArray(root?.texts) ? root.texts : []) {
    const card = record(entry);
    if (!card || typeof card.text !== "string") continue;
    cards.push({
      x: finite(card.x, 0),
      y: finite(card.y, 0),
      width: Math.max(80, finite(card.width, 280)),
      text: card.text,
      color: colourOf(card.color),
      fontSize: Math.min(96, Math.max(10, finite(card.fontSize, 20))),
    });
  }

  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  const cover = (x0: number, y0: number, x1: number, y1: number) => {
    left = Math.min(left, x0);
    top = Math.min(top, y0);
    right = Math.max(right, x1);
    bottom = Math.max(bottom, y1);
  };
  for (const stroke of strokes) {
    for (const [x, y] of stroke.points) cover(x - stroke.width, y - stroke.width, x + stroke.width, y + stroke.width);
  }
  for (const card of cards) {
    const lines = Math.max(1, card.text.split("\n").length);
    cover(card.x, card.y, card.x + card.width, card.y + lines * card.fontSize * 1.4);
  }
  const box = left === Infinity
    ? null
    : { x: left - margin, y: top - margin, width: right - left + 2 * margin, height: bottom - top + 2 * margin };
  return { strokes, cards, box };
}

/** An SVG path through the points; a single point is a dot (a zero-length line with round caps). */
export function strokePath(points: readonly (readonly [number, number])[]): string {
  const [first, ...rest] = points;
  if (!first) return "";
  if (rest.length === 0) return `M${first[0]} ${first[1]}l0 0`;
  return `M${first[0]} ${first[1]}` + rest.map(([x, y]) => `L${x} ${y}`).join("");
}
