import { describe, expect, it } from "vitest";
import { createVisibilityReporter, newPageId, type VisibilityReport } from "./pageVisibility";

/** A page whose visibility the test changes, as the browser would. */
class ScriptedPage {
  readonly listeners = new Set<() => void>();
  constructor(public visible: boolean) {}
  readonly source = {
    isVisible: () => this.visible,
    watch: (listener: () => void) => {
      this.listeners.add(listener);
      return () => this.listeners.delete(listener);
    },
  };
  change(to: boolean) {
    this.visible = to;
    for (const listener of [...this.listeners]) listener();
  }
}

describe("createVisibilityReporter", () => {
  it("reports the current state on demand and every change, under the page's id", () => {
    const page = new ScriptedPage(true);
    const sent: VisibilityReport[] = [];
    const reporter = createVisibilityReporter({
      pageId: "p1",
      source: page.source,
      send: async (report) => sent.push(report),
    });
    expect(sent).toEqual([]); // nothing before the stream is there
    reporter.report();
    page.change(false);
    page.change(true);
    reporter.report(); // a reconnection
    expect(sent).toEqual([
      { page: "p1", visible: true },
      { page: "p1", visible: false },
      { page: "p1", visible: true },
      { page: "p1", visible: true },
    ]);
    reporter.stop();
    page.change(false);
    expect(sent).toHaveLength(4);
    expect(page.listeners.size).toBe(0);
  });

  it("a report that fails is left to the next reconnection, without an unhandled rejection", async () => {
    const page = new ScriptedPage(false);
    let calls = 0;
    const reporter = createVisibilityReporter({
      pageId: "p2",
      source: page.source,
      send: () => {
        calls += 1;
        return Promise.reject(new Error("Wendrix is not reachable: closed"));
      },
    });
    reporter.report();
    await Promise.resolve();
    expect(calls).toBe(1);
    reporter.stop();
  });
});

describe("newPageId", () => {
  it("is 32 hex digits from the random source", () => {
    expect(newPageId((bytes) => bytes.fill(0xab))).toBe("ab".repeat(16));
    const seen = new Set(Array.from({ length: 50 }, () => newPageId((b) => crypto.getRandomValues(b))));
    expect(seen.size).toBe(50);
  });
});
