import { describe, expect, it } from "vitest";
import { undoRedoKey, type KeyFacts } from "./undoKeys";

const press = (key: string, mods: Partial<Omit<KeyFacts, "key">> = {}): KeyFacts => ({
  key, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods,
});

describe("undoRedoKey", () => {
  it.each([
    [press("z", { metaKey: true }), "undo"],
    [press("z", { ctrlKey: true }), "undo"],
    [press("Z", { ctrlKey: true, shiftKey: true }), "redo"],
    [press("z", { metaKey: true, shiftKey: true }), "redo"],
    [press("y", { ctrlKey: true }), "redo"],
    [press("Y", { ctrlKey: true, shiftKey: true }), null],
    [press("я", { ctrlKey: true }), "undo"],
    [press("Я", { ctrlKey: true, shiftKey: true }), "redo"],
    [press("z", { ctrlKey: true, altKey: true }), null],
    [press("z"), null],
    [press("z", { shiftKey: true }), null],
    [press("b", { ctrlKey: true }), null],
  ])("%j → %s", (event, expected) => {
    expect(undoRedoKey(event)).toBe(expected);
  });
});
