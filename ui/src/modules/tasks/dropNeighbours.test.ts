import { describe, expect, it } from "vitest";
import { dropNeighbours, type DropSide } from "./dropNeighbours";

describe("dropNeighbours", () => {
  const list = ["a", "b", "c", "d"];
  it.each<[string, readonly string[], string, string | null, DropSide, string | null, string | null]>([
    ["before the first", list, "x", "a", "before", null, "a"],
    ["after the first", list, "x", "a", "after", "a", "b"],
    ["before a middle card", list, "x", "c", "before", "b", "c"],
    ["after the last", list, "x", "d", "after", "d", null],
    ["own slot is skipped: b after a", list, "b", "a", "after", "a", "c"],
    ["moving down past the next card", list, "b", "c", "after", "c", "d"],
    ["moving up before the first", list, "c", "a", "before", null, "a"],
    ["no target: after the last other", list, "d", null, "before", "c", null],
    ["target is the dragged task", list, "b", "b", "before", "d", null],
    ["target not in the list", list, "x", "zz", "after", "d", null],
    ["empty list", [], "x", null, "after", null, null],
    ["only the dragged task", ["x"], "x", "x", "before", null, null],
  ])("%s", (_name, ids, dragged, target, side, previousId, nextId) => {
    expect(dropNeighbours(ids, dragged, target, side)).toEqual({ previousId, nextId });
  });
});
