// The global shortcut is Option-Space on a Mac keyboard and Alt+Space on the
// keyboards of Linux (and every other) desktop: the texts that name it follow
// the platform the page runs on.
import type { MessageKey } from "../i18n/catalogue";

export function isMacPlatform(userAgent: string): boolean {
  return /\bMacintosh\b|\bMac OS X\b/.test(userAgent) && !/\b(iPhone|iPad)\b/.test(userAgent);
}

export interface ShortcutTexts {
  readonly keys: MessageKey;
  readonly hint: MessageKey;
}

export function shortcutTexts(userAgent: string): ShortcutTexts {
  return isMacPlatform(userAgent)
    ? { keys: "settings.hotkeyKeys", hint: "settings.hotkeyHint" }
    : { keys: "settings.hotkeyKeysLinux", hint: "settings.hotkeyHintLinux" };
}
