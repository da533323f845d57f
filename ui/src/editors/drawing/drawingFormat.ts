// The stored drawing document, version 2: { type, version, strokes, texts },
// the normalisation applied on every load and save (idempotent), and the
// reading of version 1 documents, whose points are 1/10 000 fractions of the
// drawing area. Pure: no DOM, no Vue.

export type Point = [number, number];

export interface Stroke {
  id: string;
  color: string;
  width: number;
  points: Point[];
}

export interface TextCard {
  id: string;
  x: number;
  y: number;
  width: number;
  text: string;
  content?: unknown;
  color: string;
  fontSize: number;
}

export interface DrawingDocument {
  type: "drawing";
  version: 2;
  strokes: Stroke[];
  texts: TextCard[];
}

export const boardLimit = 1_000_000;
export const minCardWidth = 80;
export const minFontSize = 10;
export const maxFontSize = 96;
/** Version 1 points are fractions of the drawing area in these units. */
export const version1Units = 10_000;

/**
 * Bounds on what one document may hold, so a damaged or hostile document opens
 * without freezing the panel. Beyond them the excess is left out when loading
 * (and so disappears from the stored document at the next save):
 * points of one stroke past `maxStrokePoints`, points of the whole drawing past
 * `maxTotalPoints`, strokes past `maxStrokes` and cards past `maxCards`.
 */
export const maxStrokePoints = 500_000;
export const maxTotalPoints = 2_000_000;
export const maxStrokes = 200_000;
export const maxCards = 2_000;

export function emptyDrawing(): DrawingDocument {
  return { type: "drawing", version: 2, strokes: [], texts: [] };
}

/** A board coordinate: rounded, clamped to ±1 000 000; not a finite number gives 0. */
export function boardCoordinate(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  const rounded = Math.round(value);
  // Math.round(-0.4) is -0, which JSON writes as 0: keep the value what it writes.
  if (rounded === 0) return 0;
  return Math.min(boardLimit, Math.max(-boardLimit, rounded));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function deepCopy(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(deepCopy);
  if (isRecord(value)) {
    const copy: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) copy[key] = deepCopy(member);
    return copy;
  }
  return value;
}

/** A card as written, or null when it does not survive (wrong or missing members). */
export function normaliseCard(value: unknown): TextCard | null {
  if (!isRecord(value)) return null;
  const { id, x, y, width, text, content, color, fontSize } = value;
  if (typeof id !== "string" || typeof text !== "string" || typeof color !== "string") return null;
  if (!isFiniteNumber(x) || !isFiniteNumber(y) || !isFiniteNumber(width) || !isFiniteNumber(fontSize)) return null;
  // Members in the written order, `content` only when present.
  const card = {
    id,
    x: boardCoordinate(x),
    y: boardCoordinate(y),
    width: Math.max(minCardWidth, boardCoordinate(width)),
    text,
    ...(content === undefined ? {} : { content: deepCopy(content) }),
    color,
    fontSize: Math.min(maxFontSize, Math.max(minFontSize, boardCoordinate(fontSize))),
  };
  return card;
}

function integerInBounds(value: unknown): boolean {
  return typeof value === "number" && Number.isInteger(value) && value <= boardLimit && value >= -boardLimit;
}

// Points of a stored stroke: each entry read as [x, y] board coordinates; an
// entry that is not a pair reads as far as it goes (missing numbers are 0).
function storedPoints(value: unknown, budget: number, scale: ((p: Point) => Point) | null): Point[] {
  if (!Array.isArray(value)) return [];
  const count = Math.min(value.length, budget);
  const points: Point[] = new Array(count);
  for (let i = 0; i < count; i += 1) {
    const entry = value[i];
    const x = Array.isArray(entry) ? entry[0] : undefined;
    const y = Array.isArray(entry) ? entry[1] : undefined;
    if (scale) {
      const [sx, sy] = scale([isFiniteNumber(x) ? x : 0, isFiniteNumber(y) ? y : 0]);
      points[i] = [boardCoordinate(sx), boardCoordinate(sy)];
    } else if (Array.isArray(entry) && entry.length === 2 && integerInBounds(x) && integerInBounds(y) && !Object.is(x, -0) && !Object.is(y, -0)) {
      // Already as written: kept, not copied (points are never changed in place).
      points[i] = entry as Point;
    } else {
      points[i] = [boardCoordinate(x), boardCoordinate(y)];
    }
  }
  return points;
}

/**
 * A stroke as written: { id, color, width, points }. Members of the wrong kind
 * are read leniently (the format always writes them): a colour that is not
 * text is the default ink, a width that is not a positive finite number is 4.
 * `id` is "" when the stroke has none (the caller gives it one).
 */
function readStroke(value: unknown, budget: number, scale: ((p: Point) => Point) | null): Stroke | null {
  // An entry without a points list can be neither drawn nor hit: it is left out.
  if (!isRecord(value) || !Array.isArray(value.points)) return null;
  const width = isFiniteNumber(value.width) && value.width > 0 ? Math.min(value.width, 1000) : 4;
  return {
    id: typeof value.id === "string" ? value.id : "",
    color: typeof value.color === "string" ? value.color : defaultInk,
    width,
    points: storedPoints(value.points, budget, scale),
  };
}

export const defaultInk = "#efebe4";

export interface LoadResult {
  document: DrawingDocument;
  /** The input was a version 1 drawing (converted). */
  converted: boolean;
}

export interface LoadOptions {
  /** Surface size in points, for version 1 conversion (each at least 1). */
  width: number;
  height: number;
  /** New ids for strokes that have none (loading); false when only comparing. */
  newId?: (() => string) | null;
}

/** Loads any value as a version 2 drawing; anything that is not a drawing is the empty one. */
export function loadDrawing(value: unknown, options: LoadOptions): LoadResult {
  if (!isRecord(value) || value.type !== "drawing" || (value.version !== 1 && value.version !== 2) || !Array.isArray(value.strokes)) {
    return { document: emptyDrawing(), converted: false };
  }
  const converted = value.version === 1;
  const width = Math.max(1, isFiniteNumber(options.width) ? options.width : 1);
  const height = Math.max(1, isFiniteNumber(options.height) ? options.height : 1);
  const scale = converted ? (p: Point): Point => [(p[0] / version1Units) * width, (p[1] / version1Units) * height] : null;

  const strokes: Stroke[] = [];
  let budget = maxTotalPoints;
  const entries = value.strokes;
  for (let i = 0; i < entries.length && strokes.length < maxStrokes; i += 1) {
    const stroke = readStroke(entries[i], Math.min(maxStrokePoints, budget), scale);
    if (!stroke) continue;
    if (converted) stroke.id = "";
    budget -= stroke.points.length;
    if (stroke.id === "" && options.newId) stroke.id = options.newId();
    strokes.push(stroke);
  }

  const texts: TextCard[] = [];
  if (Array.isArray(value.texts)) {
    for (const entry of value.texts) {
      if (texts.length >= maxCards) break;
      const card = normaliseCard(entry);
      if (card) texts.push(card);
    }
  }
  return { document: { type: "drawing", version: 2, strokes, texts }, converted };
}

/**
 * The document to save from the editor's state, every card normalised. Points
 * lists are shared, not copied: a stroke's points are never changed once the
 * stroke is finished (moving or simplifying a stroke gives it a new list).
 */
export function drawingToSave(strokes: readonly Stroke[], texts: readonly TextCard[]): DrawingDocument {
  const cards: TextCard[] = [];
  for (const card of texts) {
    const kept = normaliseCard(card);
    if (kept) cards.push(kept);
  }
  return {
    type: "drawing",
    version: 2,
    strokes: strokes.map((stroke) => ({
      id: stroke.id,
      color: stroke.color,
      width: stroke.width,
      points: stroke.points,
    })),
    texts: cards,
  };
}

/** JSON text of a drawing as saved: the form the editor compares documents in. */
export function drawingText(document: DrawingDocument): string {
  return JSON.stringify(document);
}
