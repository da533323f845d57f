// The one-open-menu rule, as the menus of a page drive it.
import { describe, expect, it } from "vitest";
import { createMenuHub } from "./menuHub";

/** Menus named by letter; each records being closed by the hub, as useMenu's close would. */
function menus(names: string[]) {
  const hub = createMenuHub();
  const open = new Set<string>();
  const closers = new Map(
    names.map((name) => {
      const close = () => {
        open.delete(name);
        hub.closed(close);
      };
      return [name, close];
    }),
  );
  return {
    open,
    opens(name: string) {
      open.add(name);
      hub.opened(closers.get(name)!);
    },
    closes(name: string) {
      open.delete(name);
      hub.closed(closers.get(name)!);
    },
  };
}

describe("menu hub", () => {
  it.each<[string, string[], string[]]>([
    ["one menu opens", ["open a"], ["a"]],
    ["opening another closes the first", ["open a", "open b"], ["b"]],
    ["a chain of openings leaves the last", ["open a", "open b", "open c"], ["c"]],
    ["a menu closed by hand is not closed again", ["open a", "close a", "open b"], ["b"]],
    ["closing a menu that is no longer current keeps the current one", ["open a", "open b", "close a", "open c"], ["c"]],
    ["the stale menu does not close the one opened after it", ["open a", "open b", "close a"], ["b"]],
    ["reopening the open menu keeps it open", ["open a", "open a"], ["a"]],
    ["after all are closed, the next opens alone", ["open a", "close a", "open a", "open b", "close b", "open c"], ["c"]],
  ])("%s", (_, steps, expected) => {
    const page = menus(["a", "b", "c"]);
    for (const step of steps) {
      const [verb, name] = step.split(" ") as [string, string];
      if (verb === "open") page.opens(name);
      else page.closes(name);
    }
    expect([...page.open]).toEqual(expected);
  });

  it("closes the previous menu only once when it is opened again later", () => {
    const hub = createMenuHub();
    let closings = 0;
    const a = () => {
      closings += 1;
      hub.closed(a);
    };
    const b = () => hub.closed(b);
    hub.opened(a);
    hub.opened(b);
    hub.opened(a);
    expect(closings).toBe(1);
  });
});
