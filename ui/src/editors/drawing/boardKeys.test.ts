import { describe, expect, it } from "vitest";
import { boardKeyAction } from "./boardKeys";

const key = (k: string, mods: Partial<{ metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; repeat: boolean; code: string }> = {}) =>
  ({ key: k, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, repeat: false, ...mods });

describe("board keys", () => {
  it.each([
    ["Space", key(" ", { code: "Space" }), false, "space"],
    ["Space repeated", key(" ", { code: "Space", repeat: true }), false, null],
    ["Space in a card", key(" ", { code: "Space" }), true, null],
    ["Escape", key("Escape"), false, "escape"],
    ["Escape in a card", key("Escape"), true, "escape"],
    ["Backspace", key("Backspace"), false, "delete"],
    ["Delete", key("Delete"), false, "delete"],
    ["Backspace in a card", key("Backspace"), true, null],
    ["Command-z", key("z", { metaKey: true }), false, "undo"],
    ["Control-z", key("z", { ctrlKey: true }), false, "undo"],
    ["Command-я (Russian layout)", key("я", { metaKey: true }), false, "undo"],
    ["Command-Shift-Z", key("Z", { metaKey: true, shiftKey: true }), false, "redo"],
    ["Shift-Command-я", key("Я", { metaKey: true, shiftKey: true }), false, "redo"],
    ["Control-y", key("y", { ctrlKey: true }), false, "redo"],
    ["Control-Shift-y", key("y", { ctrlKey: true, shiftKey: true }), false, null],
    ["Command-Alt-z", key("z", { metaKey: true, altKey: true }), false, null],
    ["plain z", key("z"), false, null],
    ["Command-z in a card", key("z", { metaKey: true }), true, null],
  ] as const)("%s", (_name, event, editable, action) => {
    expect(boardKeyAction(event, editable)).toBe(action);
  });
});
