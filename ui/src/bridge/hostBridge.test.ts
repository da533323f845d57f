import { describe, expect, it } from "vitest";
import { createHostBridge, isInsideHost, type HostWindow, type MessageHandler } from "./hostBridge";
import type { StoreEvent } from "./storeTypes";

/** A message handler that records what the page posts and answers from a function. */
function handler(answer: (message: Record<string, unknown>) => unknown): MessageHandler & { posted: unknown[] } {
  const posted: unknown[] = [];
  return {
    posted,
    postMessage(message: unknown) {
      posted.push(message);
      try {
        return Promise.resolve(answer(message as Record<string, unknown>));
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
  };
}

function hostWindow() {
  const wendrixHost = handler((m) => {
    if (m.command === "get_shortcut_action") return "toggle-window";
    if (m.command === "set_shortcut_action") throw new Error("config directory unavailable");
    return null;
  });
  const wendrixStore = handler((m) => {
    if (m.subscribe === true) return { initialized: true };
    if (m.op === "createInboxTask") return { id: "t1" };
    throw "Vault is locked";
  });
  const wendrixSettings = handler((m) => ("key" in m ? null : { "wendrix.locale": "ru", "wendrix.odd": 3 }));
  const win: HostWindow = { webkit: { messageHandlers: { wendrixHost, wendrixStore, wendrixSettings } } };
  return { win, wendrixHost, wendrixStore, wendrixSettings };
}

describe("desktop host bridge", () => {
  it("is used only when the host's command handler exists", () => {
    expect(isInsideHost({})).toBe(false);
    expect(isInsideHost({ webkit: { messageHandlers: {} } })).toBe(false);
    expect(isInsideHost(hostWindow().win)).toBe(true);
  });

  it("posts commands with their argument members and returns the host's result", async () => {
    const { win, wendrixHost } = hostWindow();
    const { host } = createHostBridge(win);
    await expect(host!.getShortcutAction()).resolves.toBe("toggle-window");
    await expect(host!.queueQuickTask("Buy milk")).resolves.toBeNull();
    expect(wendrixHost.posted).toEqual([
      { command: "get_shortcut_action", args: {} },
      { command: "queue_quick_task", args: { title: "Buy milk" } },
    ]);
  });

  it("a failing command rejects with the host's failure text", async () => {
    const { host } = createHostBridge(hostWindow().win);
    await expect(host!.setShortcutAction("toggle-window")).rejects.toThrow(new Error("config directory unavailable"));
  });

  it("store calls carry op and args; a text rejection becomes an Error with that text", async () => {
    const { win, wendrixStore } = hostWindow();
    const { store } = createHostBridge(win);
    await expect(store.call("createInboxTask", { title: "x" })).resolves.toEqual({ id: "t1" });
    await expect(store.call("syncNow")).rejects.toThrow(new Error("Vault is locked"));
    expect(wendrixStore.posted).toEqual([
      { op: "createInboxTask", args: { title: "x" } },
      { op: "syncNow", args: {} },
    ]);
  });

  it("reads every setting with an empty message and writes one with key and value", async () => {
    const { win, wendrixSettings } = hostWindow();
    const { settings } = createHostBridge(win);
    await expect(settings.readAll()).resolves.toEqual({ "wendrix.locale": "ru" });
    await settings.write("wendrix.theme", "light");
    expect(wendrixSettings.posted).toEqual([{}, { key: "wendrix.theme", value: "light" }]);
  });

  it("hands a host event only to the handlers of its name, as {payload}", () => {
    const { win } = hostWindow();
    const { host } = createHostBridge(win);
    const got: string[] = [];
    host!.listen("quick-task-submit", (event) => got.push(`submit ${event.payload.title}`));
    const stop = host!.listen("notch-open", (event) => got.push(`open ${String(event.payload)}`));
    win.__wendrixReceive!({ channel: "host", name: "notch-open" });
    win.__wendrixReceive!({ channel: "host", name: "notch-close", payload: null });
    win.__wendrixReceive!({ channel: "host", name: "quick-task-submit", payload: { title: "Call Bob" } });
    stop();
    win.__wendrixReceive!({ channel: "host", name: "notch-open", payload: null });
    expect(got).toEqual(["open null", "submit Call Bob"]);
  });

  it("subscribing asks for the snapshot with the page's surface, then passes changes, also as JSON text", async () => {
    const { win, wendrixStore } = hostWindow();
    win.location = { search: "?surface=notch" };
    const { store } = createHostBridge(win);
    const events: StoreEvent[] = [];
    const stop = store.subscribe((event) => events.push(event));
    expect(wendrixStore.posted).toEqual([{ subscribe: true, surface: "notch" }]);
    await Promise.resolve();
    await Promise.resolve();
    win.__wendrixReceive!(JSON.stringify({ channel: "store", event: "change", data: { member: "syncState", value: "idle" } }));
    stop();
    win.__wendrixReceive!({ channel: "store", event: "change", data: { member: "syncState", value: "syncing" } });
    expect(events).toEqual([
      { event: "snapshot", data: { initialized: true } },
      { event: "change", data: { member: "syncState", value: "idle" } },
    ]);
  });

  it("a page without a surface subscribes with surface null; a listener gone before the answer gets nothing", async () => {
    const { win, wendrixStore } = hostWindow();
    const { store } = createHostBridge(win);
    const events: StoreEvent[] = [];
    store.subscribe((event) => events.push(event))();
    await Promise.resolve();
    await Promise.resolve();
    expect(wendrixStore.posted).toEqual([{ subscribe: true, surface: null }]);
    expect(events).toEqual([]);
  });

  it.each([
    ["not an object", 5],
    ["an unknown channel", { channel: "other" }],
    ["an unknown store event", { channel: "store", event: "patch", data: {} }],
  ])("refuses a message that is %s", (_name, message) => {
    const { win } = hostWindow();
    createHostBridge(win);
    expect(() => win.__wendrixReceive!(message)).toThrow(/desktop host sent/);
  });
});
