import { describe, expect, it } from "vitest";
import { layoutDay, type CalendarItem } from "./overlapLayout";

// Items as "HH:MM-HH:MM" on one day; the layout only compares instants.
const at = (text: string) => {
  const [h, m] = text.split(":").map(Number);
  return Date.UTC(2025, 2, 5, h!, m!);
};
const item = (id: string, span: string): CalendarItem => {
  const [start, end] = span.split("-");
  return { id, start: at(start!), end: at(end!) };
};

type Expected = Record<string, [left: number, width: number, column: number, columns: number]>;

describe("overlap layout of a day column", () => {
  it.each<[string, CalendarItem[], Expected]>([
    ["a single item takes the full width", [item("a", "09:00-10:00")], { a: [0, 1, 0, 1] }],
    [
      "two overlapping items share the column",
      [item("a", "09:00-10:00"), item("b", "09:30-10:30")],
      { a: [0, 0.5, 0, 2], b: [0.5, 0.5, 1, 2] },
    ],
    [
      "touching ends do not overlap",
      [item("a", "09:00-10:00"), item("b", "10:00-11:00")],
      { a: [0, 1, 0, 1], b: [0, 1, 0, 1] },
    ],
    [
      "nested: the longer item comes first, the span widens over free columns",
      [item("A", "09:00-12:00"), item("B", "09:00-10:00"), item("C", "09:00-09:30"), item("D", "10:00-11:00")],
      { A: [0, 1 / 3, 0, 3], B: [1 / 3, 1 / 3, 1, 3], C: [2 / 3, 1 / 3, 2, 3], D: [1 / 3, 2 / 3, 1, 3] },
    ],
    [
      "identical items are ordered by id",
      [item("y", "09:00-10:00"), item("x", "09:00-10:00")],
      { x: [0, 0.5, 0, 2], y: [0.5, 0.5, 1, 2] },
    ],
    [
      "a chain keeps one cluster: the third item reuses the first column",
      [item("a", "09:00-10:00"), item("b", "09:30-11:00"), item("c", "10:00-11:30")],
      { a: [0, 0.5, 0, 2], b: [0.5, 0.5, 1, 2], c: [0, 0.5, 0, 2] },
    ],
    [
      "separate clusters each count their own columns",
      [item("a", "09:00-10:00"), item("b", "09:15-09:45"), item("c", "13:00-14:00")],
      { a: [0, 0.5, 0, 2], b: [0.5, 0.5, 1, 2], c: [0, 1, 0, 1] },
    ],
    [
      "an all-day span overlaps everything of its day",
      [item("task:day", "00:00-23:59"), item("task:x", "08:00-09:00"), item("task:y", "20:00-21:00")],
      { "task:day": [0, 0.5, 0, 2], "task:x": [0.5, 0.5, 1, 2], "task:y": [0.5, 0.5, 1, 2] },
    ],
  ])("%s", (_, items, expected) => {
    const layout = layoutDay(items);
    const got = Object.fromEntries([...layout].map(([id, l]) => [id, [l.left, l.width, l.column, l.columns]]));
    expect(Object.keys(got).sort()).toEqual(Object.keys(expected).sort());
    for (const [id, values] of Object.entries(expected)) {
      const [left, width, column, columns] = got[id]!;
      expect(left).toBeCloseTo(values[0]);
      expect(width).toBeCloseTo(values[1]);
      expect([column, columns]).toEqual([values[2], values[3]]);
      expect(layout.get(id)!.z).toBe(4 + values[2]);
    }
  });

  it("lays out nothing for no items", () => {
    expect(layoutDay([]).size).toBe(0);
  });
});
