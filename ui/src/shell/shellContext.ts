// What every view of the shell shares: the window's facts, the interface
// language, theme and shortcut action, and their storage through the settings
// channel. Changing the language changes every text at once because `t` reads
// the reactive locale.
import { inject, readonly, ref, type InjectionKey, type Ref } from "vue";
import { asError, type SettingsChannel } from "../bridge/channels";
import type { HostApi, ShortcutAction } from "../bridge/hostApi";
import { translate, type Locale, type MessageKey, type MessageValues } from "./i18n/catalogue";
import { otherLanguage, otherTheme, settingKeys, type Theme } from "./preferences";
import type { Surface } from "./surface";

export interface ShellContext {
  readonly surface: Surface;
  /** Window width at most 720 px when the interface started; never re-evaluated. */
  readonly narrow: boolean;
  /** Null outside the desktop host. */
  readonly host: HostApi | null;
  readonly locale: Readonly<Ref<Locale>>;
  readonly theme: Readonly<Ref<Theme>>;
  readonly shortcutAction: Readonly<Ref<ShortcutAction>>;
  /** The last failure of reading or storing a setting, as one line; empty when none. */
  readonly settingsError: Readonly<Ref<string>>;
  t(key: MessageKey, values?: MessageValues): string;
  toggleLanguage(): void;
  toggleTheme(): void;
  /** The user's choice: kept and stored even when the host refuses it. */
  chooseShortcutAction(action: ShortcutAction): Promise<void>;
  /** The host's answer after start-up replaces the stored choice. */
  adoptShortcutAction(action: ShortcutAction): void;
  /**
   * A module's own stored setting (a "wendrix." key), undefined when none is
   * stored. A failing read resolves undefined and shows in `settingsError`.
   */
  readSetting(key: string): Promise<string | undefined>;
  /** Stores a module's own setting; a failure shows in `settingsError`. */
  storeSetting(key: string, value: string): Promise<void>;
}

export interface ShellContextOptions {
  surface: Surface;
  narrow: boolean;
  host: HostApi | null;
  settings: SettingsChannel;
  locale: Locale;
  theme: Theme;
  shortcutAction: ShortcutAction;
  /** Sets `data-theme` (and anything else the document shows of the theme). */
  applyTheme: (theme: Theme) => void;
  /** A failure met before the shell existed, e.g. reading the settings. */
  startError?: string;
}

export const shellKey: InjectionKey<ShellContext> = Symbol("shell");

export function createShellContext(options: ShellContextOptions): ShellContext {
  const locale = ref<Locale>(options.locale);
  const theme = ref<Theme>(options.theme);
  const shortcutAction = ref<ShortcutAction>(options.shortcutAction);
  const settingsError = ref(options.startError ?? "");

  function store(key: string, value: string): Promise<void> {
    return options.settings.write(key, value).then(
      () => {
        settingsError.value = "";
      },
      (reason: unknown) => {
        settingsError.value = asError(reason).message;
      },
    );
  }

  return {
    surface: options.surface,
    narrow: options.narrow,
    host: options.host,
    locale: readonly(locale),
    theme: readonly(theme),
    shortcutAction: readonly(shortcutAction),
    settingsError: readonly(settingsError),
    t: (key, values) => translate(locale.value, key, values),
    toggleLanguage() {
      locale.value = otherLanguage(locale.value);
      void store(settingKeys.locale, locale.value);
    },
    toggleTheme() {
      theme.value = otherTheme(theme.value);
      options.applyTheme(theme.value);
      void store(settingKeys.theme, theme.value);
    },
    async chooseShortcutAction(action) {
      shortcutAction.value = action;
      await store(settingKeys.shortcutAction, action);
      // After the store, so a refusal of the host stays on show.
      if (!options.host) return;
      try {
        await options.host.setShortcutAction(action);
      } catch (reason) {
        settingsError.value = asError(reason).message;
      }
    },
    adoptShortcutAction(action) {
      shortcutAction.value = action;
      void store(settingKeys.shortcutAction, action);
    },
    readSetting: (key) =>
      options.settings.readAll().then(
        (values) => values[key],
        (reason: unknown) => {
          settingsError.value = asError(reason).message;
          return undefined;
        },
      ),
    storeSetting: (key, value) => store(key, value),
  };
}

export function useShell(): ShellContext {
  const shell = inject(shellKey);
  if (!shell) throw new Error("useShell() needs the shell context provided by the application root");
  return shell;
}
