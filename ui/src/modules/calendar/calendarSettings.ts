// The calendar's stored settings: whether scheduled tasks are shown, whether
// the tray's task block is open, and which Google calendars the user hid,
// kept per signed-in user.
import type { PublicSession } from "../../bridge";

export const tasksVisibleKey = "wendrix.calendar.tasks-visible";
export const taskTrayOpenKey = "wendrix.calendar.task-tray-open";
const hiddenCalendarsPrefix = "wendrix.calendar.hidden-google-calendars.";

/** Anything but "false" (nothing stored included) reads as on. */
export function readSwitch(stored: string | undefined): boolean {
  return stored !== "false";
}

/** The hidden-calendars key of the signed-in user, or of "anonymous". */
export function hiddenCalendarsKey(session: PublicSession | null): string {
  const id = session?.user?.id;
  return hiddenCalendarsPrefix + (id === undefined || id === null || id === "" ? "anonymous" : String(id));
}

/** A JSON array's integer elements; anything else reads as an empty list. */
export function readHiddenCalendars(stored: string | undefined): number[] {
  if (stored === undefined) return [];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    // Text that is not JSON reads as no hidden calendars.
    return [];
  }
  return Array.isArray(value) ? value.filter((item): item is number => Number.isInteger(item)) : [];
}

/** Ticking shows a calendar again, unticking hides it. */
export function toggleHidden(hidden: readonly number[], id: number, shown: boolean): number[] {
  const rest = hidden.filter((item) => item !== id);
  return shown ? rest : [...rest, id];
}
