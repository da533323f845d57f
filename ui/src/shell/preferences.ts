// The interface settings the shell keeps, and how a stored value reads.
import type { ShortcutAction } from "../bridge/hostApi";
import type { Locale } from "./i18n/catalogue";

export type Theme = "dark" | "light";

export const settingKeys = {
  locale: "wendrix.locale",
  theme: "wendrix.theme",
  shortcutAction: "wendrix.shortcutAction",
} as const;

/** The stored language when it is one we speak; else "ru" for a Russian system language, else "en". */
export function chooseLanguage(stored: string | undefined, systemLanguage: string | undefined): Locale {
  if (stored === "en" || stored === "ru") return stored;
  return (systemLanguage ?? "").toLowerCase().startsWith("ru") ? "ru" : "en";
}

export function readTheme(stored: string | undefined): Theme {
  return stored === "light" ? "light" : "dark";
}

/** Anything but "toggle-window" reads as "quick-task". */
export function readShortcutAction(stored: unknown): ShortcutAction {
  return stored === "toggle-window" ? "toggle-window" : "quick-task";
}

export function otherLanguage(locale: Locale): Locale {
  return locale === "ru" ? "en" : "ru";
}

export function otherTheme(theme: Theme): Theme {
  return theme === "dark" ? "light" : "dark";
}
