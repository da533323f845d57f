import { describe, expect, it } from "vitest";
import { UndoHistory, undoLimit } from "./undoHistory";

describe("undo history", () => {
  it("keeps the last 20 snapshots: the twenty-first drops the oldest", () => {
    const history = new UndoHistory<number>();
    for (let state = 0; state <= undoLimit; state += 1) history.push(state);
    let current = 99;
    const restored: number[] = [];
    while (history.canUndo) {
      current = history.undo(current)!;
      restored.push(current);
    }
    expect(undoLimit).toBe(20);
    expect(restored).toEqual(Array.from({ length: 20 }, (_, i) => 20 - i));
    expect(history.undo(current)).toBeNull();
  });

  it("redoes what was undone, in order, and a new snapshot empties redo", () => {
    const history = new UndoHistory<string>();
    history.push("a");
    history.push("b");
    expect(history.undo("c")).toBe("b");
    expect(history.undo("b")).toBe("a");
    expect(history.canRedo).toBe(true);
    expect(history.redo("a")).toBe("b");
    expect(history.redo("b")).toBe("c");
    expect(history.redo("c")).toBeNull();
    expect(history.undo("c")).toBe("b");
    history.push("x");
    expect(history.canRedo).toBe(false);
  });

  it("drops the last snapshot of a gesture that changed nothing, and clears both stacks", () => {
    const history = new UndoHistory<string>();
    history.push("a");
    history.push("b");
    history.dropLast();
    expect(history.undoDepth).toBe(1);
    history.undo("c");
    history.clear();
    expect([history.canUndo, history.canRedo]).toEqual([false, false]);
  });
});
