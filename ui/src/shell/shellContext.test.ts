import { describe, expect, it } from "vitest";
import type { SettingsChannel } from "../bridge/channels";
import { createHostApi, type HostApi } from "../bridge/hostApi";
import { createShellContext, type ShellContextOptions } from "./shellContext";

/** Settings kept in memory; `failing` makes every write fail with that text. */
function memorySettings(failing?: string) {
  const values: Record<string, string> = {};
  const channel: SettingsChannel = {
    readAll: async () => ({ ...values }),
    write: async (key, value) => {
      if (failing) throw new Error(failing);
      values[key] = value;
    },
  };
  return { values, channel };
}

function hostAnswering(setShortcut: (action: unknown) => Promise<unknown>) {
  const sent: unknown[] = [];
  const host: HostApi = createHostApi(
    (command, args) => {
      sent.push({ command, args });
      return command === "set_shortcut_action" ? setShortcut(args.action) : Promise.resolve(null);
    },
    () => () => {},
  );
  return { host, sent };
}

function context(overrides: Partial<ShellContextOptions> = {}) {
  const settings = memorySettings();
  const themes: string[] = [];
  const shell = createShellContext({
    surface: null,
    narrow: false,
    host: null,
    settings: settings.channel,
    locale: "ru",
    theme: "dark",
    shortcutAction: "quick-task",
    applyTheme: (theme) => themes.push(theme),
    ...overrides,
  });
  return { shell, settings, themes };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("shell context", () => {
  it("switches the language at once and stores it", async () => {
    const { shell, settings } = context();
    expect(shell.t("common.settings")).toBe("Настройки");
    shell.toggleLanguage();
    expect(shell.t("common.settings")).toBe("Settings");
    await settle();
    expect(settings.values["wendrix.locale"]).toBe("en");
    shell.toggleLanguage();
    await settle();
    expect(settings.values["wendrix.locale"]).toBe("ru");
  });

  it("switches the theme, applies it and stores it", async () => {
    const { shell, settings, themes } = context();
    shell.toggleTheme();
    await settle();
    expect(shell.theme.value).toBe("light");
    expect(themes).toEqual(["light"]);
    expect(settings.values["wendrix.theme"]).toBe("light");
  });

  it("a failing settings write keeps the new value and shows the failure", async () => {
    const settings = memorySettings("Cannot write settings");
    const { shell } = context({ settings: settings.channel });
    shell.toggleLanguage();
    await settle();
    expect(shell.locale.value).toBe("en");
    expect(shell.settingsError.value).toBe("Cannot write settings");
  });

  it("outside the host a shortcut choice is only stored", async () => {
    const { shell, settings } = context();
    await shell.chooseShortcutAction("toggle-window");
    expect(shell.shortcutAction.value).toBe("toggle-window");
    expect(settings.values["wendrix.shortcutAction"]).toBe("toggle-window");
  });

  it("inside the host a shortcut choice is also sent to the host", async () => {
    const { host, sent } = hostAnswering(async (action) => action);
    const { shell, settings } = context({ host });
    await shell.chooseShortcutAction("toggle-window");
    expect(sent).toEqual([{ command: "set_shortcut_action", args: { action: "toggle-window" } }]);
    expect(settings.values["wendrix.shortcutAction"]).toBe("toggle-window");
    expect(shell.settingsError.value).toBe("");
  });

  it("a failing set_shortcut_action leaves the choice stored locally and says why", async () => {
    const { host } = hostAnswering(() => Promise.reject(new Error("config directory unavailable")));
    const { shell, settings } = context({ host });
    await shell.chooseShortcutAction("toggle-window");
    expect(shell.shortcutAction.value).toBe("toggle-window");
    expect(settings.values["wendrix.shortcutAction"]).toBe("toggle-window");
    expect(shell.settingsError.value).toBe("config directory unavailable");
  });

  it("the host's action after start-up replaces the stored one without calling the host", async () => {
    const { host, sent } = hostAnswering(async (action) => action);
    const { shell, settings } = context({ host, shortcutAction: "toggle-window" });
    shell.adoptShortcutAction("quick-task");
    await settle();
    expect(shell.shortcutAction.value).toBe("quick-task");
    expect(settings.values["wendrix.shortcutAction"]).toBe("quick-task");
    expect(sent).toEqual([]);
  });

  it("reads and stores a module's own setting", async () => {
    const { shell, settings } = context();
    expect(await shell.readSetting("wendrix.tasks.view")).toBeUndefined();
    await shell.storeSetting("wendrix.tasks.view", "board");
    expect(settings.values["wendrix.tasks.view"]).toBe("board");
    expect(await shell.readSetting("wendrix.tasks.view")).toBe("board");
  });

  it("a failing read of a module's setting gives undefined and shows the failure", async () => {
    const channel: SettingsChannel = {
      readAll: () => Promise.reject(new Error("settings.json is not JSON")),
      write: async () => {},
    };
    const { shell } = context({ settings: channel });
    expect(await shell.readSetting("wendrix.tasks.view")).toBeUndefined();
    expect(shell.settingsError.value).toBe("settings.json is not JSON");
  });

  it("shows a start failure until a setting is stored", async () => {
    const { shell } = context({ startError: "Wendrix is not reachable: Failed to fetch" });
    expect(shell.settingsError.value).toBe("Wendrix is not reachable: Failed to fetch");
    shell.toggleTheme();
    await settle();
    expect(shell.settingsError.value).toBe("");
  });
});
