// The desktop host's command table and events, typed. Names, argument members
// and results are the host's wire format; a failing command rejects with the
// host's failure text as the Error's message.

export type ShortcutAction = "quick-task" | "toggle-window";

/** Whether the application starts when the user logs in. */
export type AutostartState = "on" | "off";

export interface ClipboardSnapshot {
  readonly changeCount: number;
  readonly text: string;
}

export interface QuickTaskPayload {
  readonly title: string;
}

type NoArgs = Record<string, never>;

export interface HostCommands {
  show_notch: { args: NoArgs; result: null };
  hide_notch: { args: NoArgs; result: null };
  hide_quick_task: { args: NoArgs; result: null };
  queue_quick_task: { args: { title: string }; result: null };
  get_shortcut_action: { args: NoArgs; result: ShortcutAction };
  set_shortcut_action: { args: { action: ShortcutAction }; result: ShortcutAction };
  get_autostart: { args: NoArgs; result: AutostartState };
  set_autostart: { args: { state: AutostartState }; result: AutostartState };
  read_clipboard_update: { args: NoArgs; result: ClipboardSnapshot | null };
  write_clipboard_text: { args: { text: string }; result: null };
  open_external_url: { args: { url: string }; result: null };
}

export type HostCommand = keyof HostCommands;

export interface HostEvents {
  "notch-open": null;
  "notch-close": null;
  "quick-task-open": null;
  "quick-task-submit": QuickTaskPayload;
}

export type HostEventName = keyof HostEvents;

/** What a subscriber receives for each emission. */
export interface HostEventMessage<N extends HostEventName> {
  readonly payload: HostEvents[N];
}

export type HostEventHandler<N extends HostEventName> = (event: HostEventMessage<N>) => void;

export interface HostApi {
  invoke<C extends HostCommand>(command: C, args: HostCommands[C]["args"]): Promise<HostCommands[C]["result"]>;
  showNotch(): Promise<null>;
  hideNotch(): Promise<null>;
  hideQuickTask(): Promise<null>;
  queueQuickTask(title: string): Promise<null>;
  getShortcutAction(): Promise<ShortcutAction>;
  setShortcutAction(action: ShortcutAction): Promise<ShortcutAction>;
  readClipboardUpdate(): Promise<ClipboardSnapshot | null>;
  writeClipboardText(text: string): Promise<null>;
  openExternalUrl(url: string): Promise<null>;
  /** Subscribes this page to one event; returns the unsubscribe function. */
  listen<N extends HostEventName>(name: N, handler: HostEventHandler<N>): () => void;
}

export type PostCommand = (command: HostCommand, args: Readonly<Record<string, unknown>>) => Promise<unknown>;
export type Subscribe = (name: HostEventName, handler: (event: { payload: unknown }) => void) => () => void;

export function createHostApi(post: PostCommand, subscribe: Subscribe): HostApi {
  const invoke = <C extends HostCommand>(command: C, args: HostCommands[C]["args"]) =>
    post(command, args) as Promise<HostCommands[C]["result"]>;
  const none: NoArgs = {};
  return {
    invoke,
    showNotch: () => invoke("show_notch", none),
    hideNotch: () => invoke("hide_notch", none),
    hideQuickTask: () => invoke("hide_quick_task", none),
    queueQuickTask: (title) => invoke("queue_quick_task", { title }),
    getShortcutAction: () => invoke("get_shortcut_action", none),
    setShortcutAction: (action) => invoke("set_shortcut_action", { action }),
    readClipboardUpdate: () => invoke("read_clipboard_update", none),
    writeClipboardText: (text) => invoke("write_clipboard_text", { text }),
    openExternalUrl: (url) => invoke("open_external_url", { url }),
    listen: (name, handler) => subscribe(name, handler as (event: { payload: unknown }) => void),
  };
}
