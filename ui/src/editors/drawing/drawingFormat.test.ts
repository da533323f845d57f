import { describe, expect, it } from "vitest";
import {
  boardCoordinate, drawingText, drawingToSave, emptyDrawing, loadDrawing, maxCards, maxStrokePoints, maxTotalPoints, normaliseCard,
} from "./drawingFormat";

let counter = 0;
const newId = () => `new-${++counter}`;
const area = { width: 600, height: 400 };
const load = (value: unknown) => loadDrawing(value, { ...area, newId });

const card = (over: Record<string, unknown> = {}) => ({
  id: "c", x: 10, y: 20, width: 280, text: "hi", color: "#ff7272", fontSize: 20, ...over,
});

describe("board coordinates", () => {
  it.each([
    [3.4, 3], [3.5, 4], [-3.5, -3], [-0.4, 0], [2_000_000, 1_000_000], [-5e300, -1_000_000],
    [Infinity, 0], [-Infinity, 0], [NaN, 0], ["12", 0], [null, 0], [undefined, 0],
  ])("%s becomes %s", (value, expected) => {
    expect(Object.is(boardCoordinate(value), expected)).toBe(true);
  });
});

describe("loading", () => {
  it.each<[string, unknown]>([
    ["null", null],
    ["a number", 7],
    ["an array", [1, 2]],
    ["a rich-text document", { type: "doc", content: [] }],
    ["version 3", { type: "drawing", version: 3, strokes: [], texts: [] }],
    ["version as text", { type: "drawing", version: "2", strokes: [] }],
    ["strokes not an array", { type: "drawing", version: 2, strokes: {}, texts: [] }],
    ["no strokes", { type: "drawing", version: 2, texts: [card()] }],
  ])("%s loads as an empty drawing", (_name, value) => {
    expect(load(value)).toEqual({ document: emptyDrawing(), converted: false });
  });

  it("keeps a version 2 drawing's strokes with rounded, clamped points and gives ids to strokes without one", () => {
    const { document, converted } = load({
      type: "drawing", version: 2,
      strokes: [
        { id: "a", color: "#7196d9", width: 7, points: [[1.6, -2.5], [3e9, -Infinity], ["x", null], [5], 4] },
        { color: "#ff7272", width: 2, points: [[0, 0]] },
      ],
      texts: "none",
    });
    expect(converted).toBe(false);
    expect(document.texts).toEqual([]);
    expect(document.strokes[0]).toEqual({ id: "a", color: "#7196d9", width: 7, points: [[2, -2], [1_000_000, 0], [0, 0], [5, 0], [0, 0]] });
    expect(document.strokes[1]!.id).toMatch(/^new-/);
  });

  it("leaves out stroke entries that are not objects or have no points list, and reads bad members leniently", () => {
    const { document } = load({
      type: "drawing", version: 2,
      strokes: [null, 3, "s", [], { id: "no-points", color: "#000000", width: 2 }, { id: "bad", color: 5, width: "wide", points: [] }],
    });
    expect(document.strokes).toEqual([{ id: "bad", color: "#efebe4", width: 4, points: [] }]);
  });

  it("converts version 1 points from fractions of the drawing area and gives every stroke a new id", () => {
    const { document, converted } = load({
      type: "drawing", version: 1,
      strokes: [{ id: "kept?", color: "#65a69d", width: 4, points: [[5000, 2500], [10000, 10000], [0, 0], [3333, 1]] }],
      texts: [card({ x: 1.2 })],
    });
    expect(converted).toBe(true);
    expect(document.version).toBe(2);
    expect(document.strokes[0]!.points).toEqual([[300, 100], [600, 400], [0, 0], [200, 0]]);
    expect(document.strokes[0]!.id).toMatch(/^new-/);
    expect(document.texts).toEqual([card({ x: 1 })]);
  });

  it("converts version 1 against an area of at least 1 by 1", () => {
    const { document } = loadDrawing({ type: "drawing", version: 1, strokes: [{ color: "#000000", width: 2, points: [[10000, 10000]] }] },
      { width: 0, height: NaN, newId });
    expect(document.strokes[0]!.points).toEqual([[1, 1]]);
  });

  it("leaves strokes without ids as they are when no ids are given (comparing)", () => {
    const { document } = loadDrawing({ type: "drawing", version: 2, strokes: [{ color: "#000000", width: 2, points: [] }] },
      { ...area, newId: null });
    expect(document.strokes[0]!.id).toBe("");
  });

  it("caps the points of one stroke, of the whole drawing, and the number of cards", () => {
    const long = Array.from({ length: maxStrokePoints + 10 }, (_, i) => [i % 1000, 0]);
    const strokes = Array.from({ length: Math.ceil(maxTotalPoints / maxStrokePoints) + 2 }, (_, i) => ({ id: `s${i}`, color: "#000000", width: 2, points: long }));
    const texts = Array.from({ length: maxCards + 5 }, (_, i) => card({ id: `c${i}` }));
    const { document } = load({ type: "drawing", version: 2, strokes, texts });
    expect(document.strokes[0]!.points).toHaveLength(maxStrokePoints);
    expect(document.strokes.reduce((sum, stroke) => sum + stroke.points.length, 0)).toBe(maxTotalPoints);
    expect(document.texts).toHaveLength(maxCards);
  }, 60_000);
});

describe("text cards", () => {
  it.each<[string, unknown]>([
    ["not an object", "card"],
    ["id not text", card({ id: 5 })],
    ["x missing", card({ x: undefined })],
    ["y not finite", card({ y: Infinity })],
    ["width as text", card({ width: "280" })],
    ["font size NaN", card({ fontSize: NaN })],
    ["text missing", card({ text: undefined })],
    ["colour not text", card({ color: null })],
  ])("a card with %s is dropped", (_name, value) => {
    expect(normaliseCard(value)).toBeNull();
  });

  it("writes kept cards in field order with width at least 80 and font size 10 to 96", () => {
    const written = normaliseCard({ fontSize: 200, color: "#000000", content: { type: "doc" }, text: "t", width: 50, y: -3e7, x: 4.6, id: "c", extra: 1 });
    expect(JSON.stringify(written)).toBe(
      '{"id":"c","x":5,"y":-1000000,"width":80,"text":"t","content":{"type":"doc"},"color":"#000000","fontSize":96}',
    );
    expect(normaliseCard(card({ fontSize: 2.2 }))!.fontSize).toBe(10);
    expect(normaliseCard(card({ width: 3e9 }))!.width).toBe(1_000_000);
  });

  it("copies content deeply and leaves it out when absent", () => {
    const content = { type: "doc", content: [{ type: "paragraph" }] };
    const written = normaliseCard(card({ content }))!;
    expect(written.content).toEqual(content);
    expect(written.content).not.toBe(content);
    expect("content" in normaliseCard(card())!).toBe(false);
  });
});

describe("saving", () => {
  it("writes members in the order of the format and is the same when written twice", () => {
    const input = {
      texts: [card({ fontSize: 300, width: 10 }), { broken: true }],
      strokes: [{ points: [[1.4, 2]], width: 4, color: "#ff7272", id: "s" }],
      version: 1, type: "drawing",
    };
    const first = load(input).document;
    const once = drawingToSave(first.strokes, first.texts);
    const twice = drawingToSave(load(once).document.strokes, load(once).document.texts);
    expect(drawingText(twice)).toBe(drawingText(once));
    expect(Object.keys(once)).toEqual(["type", "version", "strokes", "texts"]);
    expect(Object.keys(once.strokes[0]!)).toEqual(["id", "color", "width", "points"]);
    expect(Object.keys(once.texts[0]!)).toEqual(["id", "x", "y", "width", "text", "color", "fontSize"]);
    expect(once.texts).toHaveLength(1);
    expect(once.texts[0]).toMatchObject({ width: 80, fontSize: 96 });
  });
});
