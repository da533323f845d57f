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
    ["moving down after the next card", list, "a", "b", "after", "b", "c"],
    ["moving down before a later card", list, "a", "c", "before", "b", "c"],
    ["moving down before the last", list, "b", "d", "before", "c", "d"],
    ["moving down after the last", list, "b", "d", "after", "d", null],
    ["moving up before the first from the end", list, "d", "a", "before", null, "a"],
    ["no target: after the last other", list, "d", null, "before", "c", null],
    ["no target, the first dragged", list, "a", null, "before", "d", null],
    ["target is the dragged task", list, "b", "b", "before", "d", null],
    ["target is the dragged last task", list, "d", "d", "after", "c", null],
    ["target not in the list", list, "x", "zz", "after", "d", null],
    ["empty list", [], "x", null, "after", null, null],
    ["empty list, a target given", [], "x", "b", "before", null, null],
    ["only the dragged task", ["x"], "x", "x", "before", null, null],
  ])("%s", (_name, ids, dragged, target, side, previousId, nextId) => {
    expect(dropNeighbours(ids, dragged, target, side)).toEqual({ previousId, nextId });
  });
});
