import { describe, expect, it } from "vitest";
import {
  catalogues,
  createTranslator,
  insertValues,
  locales,
  messageKeys,
  translate,
  type Locale,
  type MessageValues,
} from "./catalogue";

const placeholdersOf = (text: string): string[] =>
  [...text.matchAll(/\{([^{}]+)\}/g)].map((m) => m[1] ?? "").sort();

describe("key list", () => {
  it("holds distinct keys", () => {
    expect(new Set(messageKeys).size).toBe(messageKeys.length);
  });

  it("uses group.key names, three levels only under tasks.status and translator.languages", () => {
    const bad = messageKeys.filter((key) => {
      const parts = key.split(".");
      if (parts.some((part) => !/^[A-Za-z_]+$/.test(part))) return true;
      if (parts.length === 3) return !["tasks.status", "translator.languages"].includes(`${parts[0]}.${parts[1]}`);
      return parts.length !== 2;
    });
    expect(bad).toEqual([]);
  });
});

describe.each(locales)("catalogue %s", (locale) => {
  const table = catalogues[locale];

  it("defines exactly the listed keys", () => {
    expect(Object.keys(table).sort()).toEqual([...messageKeys].sort());
  });

  it("has no empty or blank texts", () => {
    expect(Object.entries(table).filter(([, text]) => text.trim() === "")).toEqual([]);
  });

  it("uses the same named values as English for every key", () => {
    const mismatched = messageKeys.filter(
      (key) => placeholdersOf(table[key] ?? "").join() !== placeholdersOf(catalogues.en[key] ?? "").join(),
    );
    expect(mismatched).toEqual([]);
  });
});

it("translates every Russian text except the key labels", () => {
  const sameAsEnglish = messageKeys.filter((key) => catalogues.ru[key] === catalogues.en[key]);
  expect(sameAsEnglish).toEqual(["settings.hotkeyKeys", "settings.hotkeyKeysLinux"]);
});

// Only the texts whose exact wording matters elsewhere (named values, key symbols, short forms);
// the rest of the catalogue is checked for shape, not copied here.
describe("telling rows", () => {
  const rows: Array<[Locale, string, string]> = [
    ["en", "app.tagline", "Your private workspace"],
    ["en", "note.empty", "Choose a note or create a new one"],
    ["en", "tasks.tagline", "Tasks and subtasks without the clutter"],
    ["en", "tasks.markDone", "Complete task"],
    ["en", "tasks.markOpen", "Mark as open"],
    ["en", "calendar.tagline", "Plan tasks across your day"],
    ["en", "settings.tagline", "Language, appearance and account"],
    ["en", "drawing.hint", "Draw, move objects, pan the board, or add text"],
    ["en", "calendar.weekNumber", "Week {number}"],
    ["ru", "calendar.weekNumber", "Неделя {number}"],
    ["en", "calendar.connectedCalendars", "{count} calendars"],
    ["ru", "calendar.connectedCalendars", "Календарей: {count}"],
    ["en", "calendar.signInFirst", "Sign in to Wendrix first"],
    ["en", "calendar.disconnectConfirm", "Disconnect this Google account?"],
    ["en", "calendar.deleteTaskCopy", "This task will be removed from the calendar and the task list."],
    ["en", "clipboard.eyebrow", "Last 10 copies"],
    ["en", "clipboard.empty", "Copied text will appear here automatically."],
    ["en", "codes.empty", "Add a secret or otpauth:// URI."],
    ["en", "codes.invalid", "Invalid secret"],
    ["en", "translator.signIn", "Sign in to use translation"],
    ["en", "translator.tooLong", "Maximum 5000 characters"],
    ["en", "translator.unavailable", "Translation is temporarily unavailable"],
    ["en", "translator.clipboardUnavailable", "Clipboard is unavailable"],
    ["en", "settings.eyebrow", "Wendrix preferences"],
    ["en", "settings.hotkeyHint", "Option-Space works from any app, even when Wendrix is hidden."],
    ["ru", "settings.hotkeyHint", "⌥ Space работает в любом приложении, даже когда Wendrix скрыт."],
    ["en", "settings.hotkeyKeys", "⌥ Space"],
    ["ru", "settings.hotkeyKeys", "⌥ Space"],
    ["en", "settings.hotkeyHintLinux", "Alt+Space works from any app, even when Wendrix is hidden."],
    ["ru", "settings.hotkeyHintLinux", "Alt+Space работает в любом приложении, даже когда Wendrix скрыт."],
    ["en", "settings.hotkeyKeysLinux", "Alt+Space"],
    ["ru", "settings.hotkeyKeysLinux", "Alt+Space"],
    ["en", "settings.hotkeyQuickTaskHint", "Shows the capture bar to add a task"],
    ["en", "settings.hotkeyToggleWindow", "Show or hide Wendrix"],
    ["en", "settings.hotkeyToggleWindowHint", "Opens and closes the Wendrix panel"],
    ["en", "auth.code", "6-digit code"],
    ["en", "auth.signedOut", "Local only"],
    ["en", "auth.debugCode", "Test code: {code}"],
    ["ru", "auth.debugCode", "Тестовый код: {code}"],
    ["en", "sync.idle", "Synced"],
    ["en", "sync.syncing", "Syncing…"],
    ["en", "sync.offline", "Offline"],
    ["en", "sync.error", "Sync error"],
    ["en", "tasks.status.new", "New"],
    ["en", "tasks.status.in_progress", "In progress"],
    ["en", "tasks.status.deferred", "Deferred"],
    ["en", "tasks.status.done", "Done"],
    ["en", "tasks.status.cancelled", "Cancelled"],
    ["en", "common.remove", "Delete"],
    ["en", "common.delete", "Move to trash"],
    ["en", "translator.languages.en", "English"],
    ["en", "translator.languages.ru", "Russian"],
    ["ru", "translator.languages.en", "Английский"],
    ["ru", "translator.languages.ru", "Русский"],
  ];

  it.each(rows)("%s %s reads %j", (locale, key, text) => {
    expect(translate(locale, key)).toBe(text);
  });
});

describe("named values", () => {
  const cases: Array<[Locale, string, MessageValues | undefined, string]> = [
    ["en", "calendar.weekNumber", { number: 12 }, "Week 12"],
    ["ru", "calendar.weekNumber", { number: 12 }, "Неделя 12"],
    ["en", "calendar.connectedCalendars", { count: 3 }, "3 calendars"],
    ["ru", "calendar.connectedCalendars", { count: 3 }, "Календарей: 3"],
    ["en", "calendar.connectedCalendars", { count: 0 }, "0 calendars"],
    ["en", "auth.debugCode", { code: "042917" }, "Test code: 042917"],
    ["ru", "auth.debugCode", { code: "042917" }, "Тестовый код: 042917"],
    ["en", "sync.refused", { count: 2 }, "Not synced: 2"],
    ["ru", "sync.refused", { count: 2 }, "Не синхронизировано: 2"],
    // braces naming no given value stay as written
    ["en", "calendar.weekNumber", undefined, "Week {number}"],
    ["en", "calendar.weekNumber", {}, "Week {number}"],
    ["ru", "calendar.connectedCalendars", { number: 3 }, "Календарей: {count}"],
    // values given to a text without names change nothing
    ["en", "sync.idle", { count: 3 }, "Synced"],
  ];

  it.each(cases)("%s %s with %j reads %j", (locale, key, values, text) => {
    expect(translate(locale, key, values)).toBe(text);
  });

  const texts: Array<[string, MessageValues, string]> = [
    ["{a} and {b}", { a: 1 }, "1 and {b}"],
    ["{a}, {a}", { a: "x" }, "x, x"],
    ["{a}{b}", { a: "{b}", b: "y" }, "{b}y"],
    ["{count} of {count", { count: 2 }, "2 of {count"],
    ["{ count }", { count: 2 }, "{ count }"],
    ["{toString}", {}, "{toString}"],
    ["$&{a}$1", { a: "$&" }, "$&$&$1"],
  ];

  it.each(texts)("%j with %j reads %j", (text, values, expected) => {
    expect(insertValues(text, values)).toBe(expected);
  });
});

describe("look-up order", () => {
  const lookup = createTranslator({
    en: { "both.key": "English", "enOnly.key": "Only English {count}" },
    ru: { "both.key": "Русский" },
  });

  const cases: Array<[Locale, string, MessageValues | undefined, string]> = [
    ["ru", "both.key", undefined, "Русский"],
    ["en", "both.key", undefined, "English"],
    ["ru", "enOnly.key", { count: 2 }, "Only English 2"],
    ["ru", "missing.key", undefined, "missing.key"],
    ["en", "missing.key", { count: 1 }, "missing.key"],
    ["ru", "constructor", undefined, "constructor"],
    ["en", "toString", undefined, "toString"],
    ["en", "__proto__", undefined, "__proto__"],
  ];

  it.each(cases)("%s %s reads %j", (locale, key, values, text) => {
    expect(lookup(locale, key, values)).toBe(text);
  });

  it.each(locales)("returns an unknown key unchanged in %s", (locale) => {
    expect(translate(locale, "nav.nowhere")).toBe("nav.nowhere");
  });
});

describe("keys composed from a state", () => {
  const composed = [
    ...["idle", "syncing", "offline", "error"].map((state) => `sync.${state}`),
    ...["new", "in_progress", "deferred", "done", "cancelled"].map((status) => `tasks.status.${status}`),
    ...locales.map((code) => `translator.languages.${code}`),
  ];

  it.each(locales.flatMap((locale) => composed.map((key) => [locale, key] as const)))(
    "%s resolves %s",
    (locale, key) => {
      expect(translate(locale, key)).not.toBe(key);
    },
  );
});
