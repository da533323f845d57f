import { describe, expect, it } from "vitest";
import { decideIncomingDrawing } from "./incomingDrawing";

describe("incoming drawing", () => {
  it.each([
    ["a gesture holds the board", { gestureActive: true, incomingText: "x", lastEmittedText: null, currentText: "y" }, "busy"],
    ["the editor's own save comes back", { gestureActive: false, incomingText: "a", lastEmittedText: "a", currentText: "b" }, "own-save"],
    ["the input is what the board shows", { gestureActive: false, incomingText: "b", lastEmittedText: "a", currentText: "b" }, "agreed"],
    ["nothing emitted, input shown already", { gestureActive: false, incomingText: "b", lastEmittedText: null, currentText: "b" }, "agreed"],
    ["another drawing", { gestureActive: false, incomingText: "c", lastEmittedText: "a", currentText: "b" }, "load"],
  ] as const)("%s: %s", (_name, facts, action) => {
    expect(decideIncomingDrawing(facts)).toBe(action);
  });
});
