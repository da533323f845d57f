// The page's two channels to the outside, whatever carries them: the store
// channel (operations and state events of the workspace store, plus the
// interface settings) and, inside the desktop host only, the host channel.
import type { HostApi } from "./hostApi";
import type { StoreEvent } from "./storeTypes";

export type CallArgs = Readonly<Record<string, unknown>>;

export interface StoreChannel {
  /**
   * Runs one store operation. Resolves with its result (null when it has none);
   * rejects with an Error whose message is the store's own error text, or says
   * why the store could not be reached.
   */
  call<T = unknown>(op: string, args?: CallArgs): Promise<T>;
  /**
   * Starts delivering state events. The first event of every (re)connection is
   * a "snapshot". Returns a function that stops delivery.
   */
  subscribe(listener: (event: StoreEvent) => void): () => void;
}

/** The interface settings (keys "wendrix.…", plain text values), kept by the host process. */
export interface SettingsChannel {
  readAll(): Promise<Record<string, string>>;
  write(key: string, value: string): Promise<void>;
}

export interface Bridge {
  readonly store: StoreChannel;
  readonly settings: SettingsChannel;
  /** Null outside the desktop host: no host command is ever called there. */
  readonly host: HostApi | null;
}

/** A rejection reason as an Error with readable text. */
export function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "string" && reason !== "") return new Error(reason);
  return new Error(`Unexpected failure: ${String(reason)}`);
}

/** Keeps only string values: settings are plain text by contract. */
export function settingsFrom(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof value !== "object" || value === null) return out;
  for (const [key, text] of Object.entries(value)) {
    if (typeof text === "string") out[key] = text;
  }
  return out;
}
