import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openStateStream, reconnectDelay, type EventSourceLike } from "./stateStream";
import type { StoreEvent } from "./storeTypes";

/** Stands in for the browser's EventSource: the test plays the server. */
class ScriptedSource implements EventSourceLike {
  readyState = 0;
  closed = false;
  private listeners = new Map<string, ((event: MessageEvent<string>) => void)[]>();
  constructor(readonly url: string) {}
  addEventListener(type: string, listener: (event: MessageEvent<string>) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  emit(type: string, data = "") {
    for (const listener of this.listeners.get(type) ?? []) listener({ data } as MessageEvent<string>);
  }
  /** The browser gave up on this connection. */
  fail() {
    this.readyState = 2;
    this.emit("error");
  }
  /** The browser will retry by itself. */
  drop() {
    this.readyState = 0;
    this.emit("error");
  }
}

describe("reconnectDelay", () => {
  it("grows from 250 ms and stops at 4 s", () => {
    expect([0, 1, 2, 3, 4, 5, 20].map(reconnectDelay)).toEqual([250, 500, 1000, 2000, 4000, 4000, 4000]);
  });
});

describe("openStateStream", () => {
  let sources: ScriptedSource[];
  let events: StoreEvent[];
  let close: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    sources = [];
    events = [];
    close = openStateStream({
      url: "/api/events",
      createSource: (url) => {
        const source = new ScriptedSource(url);
        sources.push(source);
        return source;
      },
      onEvent: (event) => events.push(event),
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    });
  });
  afterEach(() => {
    close();
    vi.useRealTimers();
  });

  it("delivers snapshot and change events with their JSON data", () => {
    sources[0]!.emit("snapshot", '{"initialized":true}');
    sources[0]!.emit("change", '{"member":"syncState","value":"syncing"}');
    expect(sources[0]!.url).toBe("/api/events");
    expect(events).toEqual([
      { event: "snapshot", data: { initialized: true } },
      { event: "change", data: { member: "syncState", value: "syncing" } },
    ]);
  });

  it("leaves a dropped connection to the browser's own retry", async () => {
    sources[0]!.drop();
    await vi.advanceTimersByTimeAsync(10000);
    expect(sources).toHaveLength(1);
  });

  it("reopens a closed stream with growing pauses, and starts over after a snapshot", async () => {
    sources[0]!.fail();
    expect(sources[0]!.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(249);
    expect(sources).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sources).toHaveLength(2);
    sources[1]!.fail();
    await vi.advanceTimersByTimeAsync(499);
    expect(sources).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(sources).toHaveLength(3);
    sources[2]!.emit("snapshot", "{}");
    sources[2]!.fail();
    await vi.advanceTimersByTimeAsync(250);
    expect(sources).toHaveLength(4);
  });

  it("an error from an old connection schedules nothing", async () => {
    sources[0]!.fail();
    await vi.advanceTimersByTimeAsync(250);
    sources[0]!.emit("error");
    await vi.advanceTimersByTimeAsync(10000);
    expect(sources).toHaveLength(2);
  });

  it("closing stops a pending reconnection", async () => {
    sources[0]!.fail();
    close();
    await vi.advanceTimersByTimeAsync(10000);
    expect(sources).toHaveLength(1);
  });
});
