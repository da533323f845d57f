import { describe, expect, it } from "vitest";
import { createDropMarks } from "./dropMarks";

describe("drop marks", () => {
  it("moves one line between cards and clears the card it leaves", () => {
    const marks = createDropMarks();
    const [a, b, c] = ["a", "b", "c"].map((id) => marks.attach(id));
    const seen = () => [a!.value, b!.value, c!.value];

    marks.show("a", "b");
    expect(seen()).toEqual([null, "before", null]);
    marks.show("c", null);
    expect(seen()).toEqual([null, null, "after"]);
    marks.show(null, "a");
    expect(seen()).toEqual(["before", null, null]);
    marks.show(null, null);
    expect(seen()).toEqual([null, null, null]);
  });

  it("a card attached while the line is on it gets the line; a detached one is no longer driven", () => {
    const marks = createDropMarks();
    marks.show("x", null);
    const x = marks.attach("x");
    expect(x.value).toBe("after");
    marks.detach("x", x);
    marks.show(null, null);
    expect(x.value).toBe("after"); // no longer driven once detached
    const again = marks.attach("x");
    expect(again.value).toBe(null);
  });

  it("a stale detach leaves the card's newer mark in place", () => {
    const marks = createDropMarks();
    const old = marks.attach("x");
    const current = marks.attach("x");
    marks.detach("x", old);
    marks.show(null, "x");
    expect(current.value).toBe("before");
  });
});
