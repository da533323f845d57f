// Interface start, once per window: find the surface, reach the store and the
// settings, choose language and theme, then show the shell.
import { createApp } from "vue";
import App from "./App.vue";
import { asError } from "./bridge/channels";
import { connectBridge } from "./bridge/connect";
import { createWorkspace, workspaceKey } from "./bridge/workspace";
import { chooseLanguage, readShortcutAction, readTheme, settingKeys } from "./shell/preferences";
import { createShellContext, shellKey } from "./shell/shellContext";
import { isNarrowLayout, readSurface, startsWorkspace } from "./shell/surface";
import { applySurface, applyTheme } from "./shell/themeRoot";
import "./shell/theme.css";

async function removeServiceWorkers(): Promise<void> {
  if (!("serviceWorker" in navigator)) return;
  const registrations = await navigator.serviceWorker.getRegistrations();
  await Promise.all(registrations.map((registration) => registration.unregister()));
}

async function start(): Promise<void> {
  const surface = readSurface(window.location.search);
  applySurface(surface);
  const bridge = connectBridge(window);
  const insideHost = bridge.host !== null;
  const failures: string[] = [];

  // A web view may keep registrations from earlier builds that would serve stale pages.
  if (insideHost) await removeServiceWorkers().catch((reason: unknown) => failures.push(asError(reason).message));

  let stored: Record<string, string> = {};
  try {
    stored = await bridge.settings.readAll();
  } catch (reason) {
    failures.push(asError(reason).message);
  }

  const shell = createShellContext({
    surface,
    narrow: isNarrowLayout(window.innerWidth),
    host: bridge.host,
    settings: bridge.settings,
    locale: chooseLanguage(stored[settingKeys.locale], navigator.languages?.[0] ?? navigator.language),
    theme: readTheme(stored[settingKeys.theme]),
    shortcutAction: readShortcutAction(stored[settingKeys.shortcutAction]),
    applyTheme,
    ...(failures.length > 0 ? { startError: failures.join("; ") } : {}),
  });
  // Set before the first paint so a light theme never flashes dark.
  applyTheme(shell.theme.value);

  const onMacOS = /Mac/i.test(navigator.platform || navigator.userAgent);
  createApp(App, { startsWorkspace: startsWorkspace({ surface, insideHost, onMacOS }) })
    .provide(shellKey, shell)
    .provide(workspaceKey, createWorkspace(bridge.store))
    .mount("#app");
}

void start();
