// Channels inside the desktop host (WebKit script message handlers with
// replies). The page posts to three handlers: "wendrixHost" {command, args},
// "wendrixStore" {op, args} and "wendrixSettings" {key, value} ({} reads every
// setting); each answers with a promise of the JSON result that rejects with
// the failure text. Subscribing to the store's state posts "wendrixStore"
// {subscribe: true, surface}, answered with the snapshot; from then on the
// host delivers events to this window by evaluating
// `window.__wendrixReceive(message)` with
//   {channel: "host", name, payload}              a host event
//   {channel: "store", event: "change", data}     a store state change
// Subscriptions to host events are kept here in the page: the host broadcasts
// every event and a page hands each one only to the handlers of its name.
import { asError, settingsFrom, type Bridge, type StoreChannel } from "./channels";
import { createHostApi, type HostEventName } from "./hostApi";
import type { StoreEvent } from "./storeTypes";

export interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

/** The part of `window` the desktop transport touches. */
export interface HostWindow {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  location?: { search: string };
  __wendrixReceive?: (message: unknown) => void;
}

export function isInsideHost(win: HostWindow): boolean {
  return win.webkit?.messageHandlers?.wendrixHost !== undefined;
}

type HostListener = (event: { payload: unknown }) => void;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

/** REQUIRES: isInsideHost(win). Installs `win.__wendrixReceive`. */
export function createHostBridge(win: HostWindow): Bridge {
  const handlers = win.webkit?.messageHandlers ?? {};
  const hostListeners = new Map<HostEventName, Set<HostListener>>();
  const storeListeners = new Set<(event: StoreEvent) => void>();

  async function post(handlerName: string, message: unknown): Promise<unknown> {
    const handler = handlers[handlerName];
    if (!handler) throw new Error(`The desktop host offers no "${handlerName}" channel`);
    try {
      const result = await handler.postMessage(message);
      return result === undefined ? null : result;
    } catch (reason) {
      throw asError(reason);
    }
  }

  win.__wendrixReceive = (raw: unknown) => {
    const message = typeof raw === "string" ? (JSON.parse(raw) as unknown) : raw;
    if (!isObject(message)) throw new Error("The desktop host sent a message that is not an object");
    if (message.channel === "host") {
      const listeners = hostListeners.get(message.name as HostEventName);
      if (!listeners) return;
      const payload = message.payload === undefined ? null : message.payload;
      for (const listener of [...listeners]) listener({ payload });
    } else if (message.channel === "store") {
      if (message.event !== "snapshot" && message.event !== "change") {
        throw new Error(`The desktop host sent an unknown store event "${String(message.event)}"`);
      }
      const event: StoreEvent = { event: message.event, data: message.data };
      for (const listener of [...storeListeners]) listener(event);
    } else {
      throw new Error(`The desktop host sent a message on an unknown channel "${String(message.channel)}"`);
    }
  };

  const store: StoreChannel = {
    call: <T>(op: string, args = {}) => post("wendrixStore", { op, args }) as Promise<T>,
    subscribe(listener) {
      storeListeners.add(listener);
      // The host tells windows apart by the surface their page shows.
      const surface = new URLSearchParams(win.location?.search ?? "").get("surface");
      void post("wendrixStore", { subscribe: true, surface }).then(
        (data) => {
          if (storeListeners.has(listener)) listener({ event: "snapshot", data });
        },
        (reason: unknown) => {
          throw new Error(`The desktop host refused the store's state: ${asError(reason).message}`);
        },
      );
      return () => storeListeners.delete(listener);
    },
  };

  const host = createHostApi(
    (command, args) => post("wendrixHost", { command, args }),
    (name, listener) => {
      let set = hostListeners.get(name);
      if (!set) hostListeners.set(name, (set = new Set()));
      // A wrapper per subscription, so subscribing one function twice gives two subscriptions.
      const entry: HostListener = (event) => listener(event);
      set.add(entry);
      return () => set.delete(entry);
    },
  );

  return {
    store,
    host,
    settings: {
      readAll: async () => settingsFrom(await post("wendrixSettings", {})),
      write: async (key, value) => {
        await post("wendrixSettings", { key, value });
      },
    },
  };
}
