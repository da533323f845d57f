import { describe, expect, it } from "vitest";
import { readDrawingPreview, strokePath } from "./drawingPreview";

describe("readDrawingPreview", () => {
  it("reads strokes and cards and frames them with a margin", () => {
    const preview = readDrawingPreview({
      type: "drawing",
      version: 2,
      strokes: [{ id: "s", color: "#ff0000", width: 4, points: [[0, 0], [100, 50]] }],
      texts: [{ id: "t", x: 200, y: 0, width: 100, text: "a\nb", color: "#00ff00", fontSize: 10 }],
    });
    expect(preview.strokes).toEqual([{ color: "#ff0000", width: 4, points: [[0, 0], [100, 50]] }]);
    expect(preview.cards).toEqual([{ x: 200, y: 0, width: 100, text: "a\nb", color: "#00ff00", fontSize: 10 }]);
    // Stroke from (-4, -4) to (104, 54) with its width; card from (200, 0) to (300, 28).
    expect(preview.box).toEqual({ x: -28, y: -28, width: 304 + 48, height: 58 + 48 });
  });

  const empty: Array<[string, unknown]> = [
    ["a new drawing", { type: "drawing", version: 2, strokes: [], texts: [] }],
    ["null", null],
    ["a rich-text document", { type: "doc", content: [] }],
    ["entries that are not strokes or cards", { strokes: [1, { points: [] }, { points: [["x", 1]] }], texts: [{ x: 1 }, "t"] }],
  ];

  it.each(empty)("shows nothing for %s", (_name, document) => {
    expect(readDrawingPreview(document)).toEqual({ strokes: [], cards: [], box: null });
  });

  it("replaces a bad colour, width or font size with a usable one", () => {
    const preview = readDrawingPreview({
      strokes: [{ color: "red", width: "wide", points: [[1, 2]] }],
      texts: [{ text: "x", color: "url(evil)", fontSize: 500, width: 3 }],
    });
    expect(preview.strokes[0]).toEqual({ color: "#888888", width: 2, points: [[1, 2]] });
    expect(preview.cards[0]).toMatchObject({ color: "#888888", fontSize: 96, width: 80, x: 0, y: 0 });
  });
});

describe("strokePath", () => {
  const cases: Array<[Array<[number, number]>, string]> = [
    [[], ""],
    [[[3, 4]], "M3 4l0 0"],
    [[[0, 0], [10, 5], [20, 0]], "M0 0L10 5L20 0"],
  ];

  it.each(cases)("%j draws %j", (points, path) => {
    expect(strokePath(points)).toBe(path);
  });
});
