// Renders a shell view to HTML with the contexts the application root
// provides, fed through the real workspace and shell code. For tests only.
import { createSSRApp, h, type Component } from "vue";
import { renderToString } from "vue/server-renderer";
import type { SettingsChannel, StoreChannel } from "../../bridge/channels";
import type { HostApi, ShortcutAction } from "../../bridge/hostApi";
import type { StoreEvent, StoreState } from "../../bridge/storeTypes";
import { createWorkspace, workspaceKey } from "../../bridge/workspace";
import { accountDialogKey } from "../dialogs/accountDialogs";
import type { Locale } from "../i18n/catalogue";
import type { Theme } from "../preferences";
import { createShellContext, shellKey } from "../shellContext";
import type { Surface } from "../surface";

export interface ViewSetup {
  locale?: Locale;
  theme?: Theme;
  shortcutAction?: ShortcutAction;
  narrow?: boolean;
  surface?: Surface;
  host?: HostApi | null;
  /** Members of the store's snapshot; the rest keep their initial values. */
  store?: Partial<StoreState>;
}

const quietSettings: SettingsChannel = { readAll: async () => ({}), write: async () => {} };

export async function renderView(view: Component, props: Record<string, unknown>, setup: ViewSetup = {}): Promise<string> {
  let deliver: ((event: StoreEvent) => void) | null = null;
  const channel: StoreChannel = {
    call: () => Promise.reject(new Error("no store calls while rendering")),
    subscribe(listener) {
      deliver = listener;
      return () => (deliver = null);
    },
  };
  const workspace = createWorkspace(channel);
  workspace.connect();
  deliver!({ event: "snapshot", data: { ...setup.store } });

  const shell = createShellContext({
    surface: setup.surface ?? null,
    narrow: setup.narrow ?? false,
    host: setup.host ?? null,
    settings: quietSettings,
    locale: setup.locale ?? "en",
    theme: setup.theme ?? "dark",
    shortcutAction: setup.shortcutAction ?? "quick-task",
    applyTheme: () => {},
  });

  const app = createSSRApp({ render: () => h(view, props) });
  app.provide(shellKey, shell);
  app.provide(workspaceKey, workspace);
  app.provide(accountDialogKey, { openSignIn: () => {}, openSignOut: () => {} });
  return renderToString(app);
}
