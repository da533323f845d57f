import { describe, expect, it } from "vitest";
import { rowWindow, type RowWindow } from "./virtualWindow";

describe("rowWindow", () => {
  // count, rowHeight, scrollTop, viewportHeight, overscan → window
  const cases: Array<[string, [number, number, number, number, number], RowWindow]> = [
    ["an empty list", [0, 50, 0, 500, 5], { start: 0, end: 0, before: 0, after: 0 }],
    ["a short list shows whole", [4, 50, 0, 500, 5], { start: 0, end: 4, before: 0, after: 0 }],
    ["the top of a long list", [10000, 50, 0, 500, 5], { start: 0, end: 15, before: 0, after: 9985 * 50 }],
    ["the middle, with overscan on both sides", [10000, 50, 5000, 500, 5], { start: 95, end: 115, before: 4750, after: 9885 * 50 }],
    ["a row cut by the top edge is shown", [10000, 50, 5025, 500, 0], { start: 100, end: 111, before: 5000, after: 9889 * 50 }],
    ["the bottom of a long list", [10000, 50, 499500, 500, 5], { start: 9985, end: 10000, before: 9985 * 50, after: 0 }],
    ["scrolled past the end of a list that shrank: its end shows", [10, 50, 5000, 500, 2], { start: 0, end: 10, before: 0, after: 0 }],
    ["scrolled past the end of a longer list", [100, 50, 9000, 500, 0], { start: 90, end: 100, before: 4500, after: 0 }],
    ["a negative scroll (rubber band) counts as the top", [100, 50, -40, 100, 0], { start: 0, end: 2, before: 0, after: 4900 }],
    ["no viewport height yet", [100, 50, 0, 0, 3], { start: 0, end: 3, before: 0, after: 4850 }],
  ];

  it.each(cases)("%s", (_name, [count, rowHeight, scrollTop, viewportHeight, overscan], expected) => {
    expect(rowWindow(count, rowHeight, scrollTop, viewportHeight, overscan)).toEqual(expected);
  });
});
