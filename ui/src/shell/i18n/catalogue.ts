import { messagesEn } from "./messages.en";
import { messagesRu } from "./messages.ru";

export type Locale = "en" | "ru";

export const locales: readonly Locale[] = ["en", "ru"];

export const fallbackLocale: Locale = "en";

/** Every key the interface may ask for; each language defines exactly these. */
export const messageKeys = [
  "app.tagline", "app.notes", "app.tasks", "app.calendar", "app.clipboard", "app.codes",
  "app.translator", "app.services",

  "nav.allNotes", "nav.trash", "nav.folders", "nav.newFolder",

  "note.untitled", "note.new", "note.empty", "note.pasteTooLong",

  "drawing.untitled", "drawing.new", "drawing.hint", "drawing.pencil", "drawing.eraser",
  "drawing.select", "drawing.hand", "drawing.text", "drawing.textPlaceholder", "drawing.bold",
  "drawing.italic", "drawing.underline", "drawing.strike", "drawing.checklist", "drawing.width",
  "drawing.color", "drawing.undo", "drawing.redo", "drawing.readOnly",

  "tasks.tagline", "tasks.sections", "tasks.all", "tasks.newSection", "tasks.create",
  "tasks.view", "tasks.viewList", "tasks.viewBoard", "tasks.quickCapture", "tasks.addQuickTask",
  "tasks.titlePlaceholder", "tasks.subtaskPlaceholder", "tasks.addSubtask", "tasks.move",
  "tasks.createFirstSection", "tasks.markDone", "tasks.markOpen", "tasks.schedule",
  "tasks.selectedDate", "tasks.includeTime", "tasks.dateOnly", "tasks.timeRange",
  "tasks.startTime", "tasks.endTime", "tasks.clearSchedule", "tasks.saveSchedule",
  "tasks.previousMonth", "tasks.nextMonth", "tasks.status.new", "tasks.status.in_progress",
  "tasks.status.deferred", "tasks.status.done", "tasks.status.cancelled",

  "calendar.tagline", "calendar.today", "calendar.day", "calendar.week", "calendar.month",
  "calendar.view", "calendar.weekNumber", "calendar.tasksPanel", "calendar.searchTasks",
  "calendar.noTaskMatches", "calendar.unschedule", "calendar.dragHint", "calendar.allScheduled",
  "calendar.calendars", "calendar.tasksCalendar", "calendar.google", "calendar.connectGoogle",
  "calendar.addGoogleAccount", "calendar.signInFirst", "calendar.refreshGoogle",
  "calendar.manageInSettings", "calendar.connectionDescription", "calendar.connectedCalendars",
  "calendar.disconnectConfirm", "calendar.newTask", "calendar.eventTitle", "calendar.task",
  "calendar.meeting", "calendar.project", "calendar.location", "calendar.description",
  "calendar.taskDescription", "calendar.status", "calendar.deleteTask", "calendar.deleteMeeting",
  "calendar.deleteTaskCopy", "calendar.deleteMeetingCopy", "calendar.allDay",
  "calendar.openInGoogle", "calendar.joinCall", "calendar.disconnect", "calendar.readonly",
  "calendar.pickColor", "calendar.customColor", "calendar.eventColor", "calendar.demoAccount",

  "clipboard.eyebrow", "clipboard.empty", "clipboard.copied",

  "codes.tagline", "codes.eyebrow", "codes.empty", "codes.label", "codes.secret", "codes.add",
  "codes.invalid",

  "translator.tagline", "translator.input", "translator.output", "translator.swap",
  "translator.paste", "translator.copy", "translator.copied", "translator.signIn",
  "translator.tooLong", "translator.unavailable", "translator.clipboardUnavailable",
  "translator.languages.en", "translator.languages.ru",

  "settings.eyebrow", "settings.tagline", "settings.hotkey", "settings.hotkeyHint",
  "settings.hotkeyKeys", "settings.hotkeyQuickTask", "settings.hotkeyQuickTaskHint",
  "settings.hotkeyToggleWindow", "settings.hotkeyToggleWindowHint", "settings.hotkeyKeysLinux",
  "settings.hotkeyHintLinux", "settings.autostart", "settings.autostartHint",

  "auth.signIn", "auth.email", "auth.sendCode", "auth.code", "auth.verify", "auth.changeEmail",
  "auth.signedOut", "auth.debugCode", "auth.logout",

  "sync.idle", "sync.syncing", "sync.offline", "sync.error", "sync.refused",

  "common.settings", "common.language", "common.theme", "common.light", "common.dark",
  "common.close", "common.cancel", "common.restore", "common.delete", "common.remove",
] as const;

export type MessageKey = (typeof messageKeys)[number];

export type MessageValues = Readonly<Record<string, string | number>>;

export type Catalogues = Readonly<Record<Locale, Readonly<Record<string, string>>>>;

export type Translate = (locale: Locale, key: string, values?: MessageValues) => string;

export const catalogues: Catalogues = { en: messagesEn, ru: messagesRu };

const placeholder = /\{([A-Za-z_][A-Za-z0-9_]*)\}/g;

function own(table: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

/** Replaces {name} with the named value; a name with no value stays as written. */
export function insertValues(text: string, values?: MessageValues): string {
  if (!values) return text;
  return text.replace(placeholder, (whole: string, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

/**
 * Builds a lookup over the given catalogues: the locale's text, else the fallback
 * language's text, else the key itself; named values are then inserted.
 */
export function createTranslator(tables: Catalogues, fallback: Locale = fallbackLocale): Translate {
  return (locale, key, values) => {
    const text = own(tables[locale], key) ?? own(tables[fallback], key) ?? key;
    return insertValues(text, values);
  };
}

export const translate: Translate = createTranslator(catalogues);
