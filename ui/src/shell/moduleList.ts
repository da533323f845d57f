// The modules of the workspace shell in tab order, with their tab labels and
// their taglines on the services screen.
import type { MessageKey } from "./i18n/catalogue";

export const moduleIds = ["notes", "tasks", "calendar", "clipboard", "codes", "translator", "settings"] as const;

export type ModuleId = (typeof moduleIds)[number];

export interface ModuleEntry {
  readonly id: ModuleId;
  readonly label: MessageKey;
  readonly tagline: MessageKey;
}

export const modules: readonly ModuleEntry[] = [
  { id: "notes", label: "app.notes", tagline: "app.tagline" },
  { id: "tasks", label: "app.tasks", tagline: "tasks.tagline" },
  { id: "calendar", label: "app.calendar", tagline: "calendar.tagline" },
  { id: "clipboard", label: "app.clipboard", tagline: "clipboard.eyebrow" },
  { id: "codes", label: "app.codes", tagline: "codes.tagline" },
  { id: "translator", label: "app.translator", tagline: "translator.tagline" },
  { id: "settings", label: "common.settings", tagline: "settings.tagline" },
];

export const firstModule: ModuleId = "notes";

export function moduleLabel(id: ModuleId): MessageKey {
  const entry = modules.find((m) => m.id === id);
  if (!entry) throw new Error(`No module "${id}"`);
  return entry.label;
}

/** The card number on the services screen: "01" to "07". */
export function cardNumber(index: number): string {
  return String(index + 1).padStart(2, "0");
}
