// The colour state of Google calendars and events, one for the whole page and
// shared by every view that shows them (the settings card, the calendar). A
// view binds it with the signed-in user and the ids of all calendars of all
// accounts: a new owner starts from empty maps, and every new id list runs the
// automatic assignment. The server's colours (a calendar's `color`, an event's
// `color_override`) win over the page's; a choice is sent to the server at once
// without waiting, and its failure is ignored: the colour stays on screen and
// the server's answer settles it on the next load.
import { computed, reactive, watch, type ComputedRef } from "vue";
import type { GoogleEvent, GoogleStatus, WorkspaceCall } from "../../../bridge";
import {
  appearanceForEvent,
  assignColors,
  colorForCalendar,
  mergeEventColors,
  normalizeColor,
  serverCalendarColors,
  type Appearance,
} from "./calendarColors";

interface ColorState {
  owner: string;
  calendars: Record<string, string>;
  events: Record<string, string>;
}

const state = reactive<ColorState>({ owner: "", calendars: {}, events: {} });

function setOwner(owner: string) {
  if (state.owner === owner) return;
  state.owner = owner;
  state.calendars = {};
  state.events = {};
}

function runAssignment(ids: readonly string[]) {
  if (!state.owner || ids.length === 0) return;
  const assigned = assignColors(ids, state.calendars);
  if (ids.every((id) => state.calendars[id] === assigned[id])) return;
  state.calendars = { ...state.calendars, ...assigned };
}

export interface CalendarColors {
  readonly calendarColors: ComputedRef<Readonly<Record<string, string>>>;
  readonly eventColors: ComputedRef<Readonly<Record<string, string>>>;
  colorForCalendar(calendarId: string): string;
  appearanceForEvent(calendarId: string, googleEventId: string): Appearance;
  setCalendarColor(calendarId: string, color: string, signedIn: boolean): void;
  setEventColor(eventId: number, googleEventId: string, color: string, signedIn: boolean): void;
  applyServerCalendarColors(status: GoogleStatus | null): void;
  applyServerEventColors(events: readonly GoogleEvent[]): void;
}

/** The ids (as text) of all calendars of all accounts of a status, in status order. */
export function calendarIdsOf(status: GoogleStatus | null): string[] {
  return (status?.accounts ?? []).flatMap((account) => account.calendars.map((calendar) => String(calendar.id)));
}

/** Binds the shared colour state to a view's signed-in user and calendar ids. */
export function useCalendarColors(owner: () => string, calendarIds: () => readonly string[], call: WorkspaceCall): CalendarColors {
  watch(
    [owner, () => calendarIds().join(",")],
    ([who]) => {
      setOwner(who);
      runAssignment(calendarIds());
    },
    { immediate: true },
  );

  return {
    calendarColors: computed(() => state.calendars),
    eventColors: computed(() => state.events),
    colorForCalendar: (calendarId) => colorForCalendar(state.calendars, calendarId),
    appearanceForEvent: (calendarId, googleEventId) => appearanceForEvent(state.calendars, state.events, calendarId, googleEventId),
    setCalendarColor(calendarId, color, signedIn) {
      const normal = normalizeColor(color);
      if (!normal) return;
      state.calendars = { ...state.calendars, [calendarId]: normal };
      const id = Number(calendarId);
      if (signedIn && Number.isInteger(id)) call("setGoogleCalendarColor", { id, color: normal }).catch(() => undefined);
    },
    setEventColor(eventId, googleEventId, color, signedIn) {
      const normal = normalizeColor(color);
      if (!normal) return;
      state.events = { ...state.events, [googleEventId]: normal };
      if (signedIn) call("setGoogleEventColor", { id: eventId, color: normal }).catch(() => undefined);
    },
    applyServerCalendarColors(status) {
      if (!state.owner || !status) return;
      state.calendars = { ...state.calendars, ...serverCalendarColors(status) };
    },
    applyServerEventColors(events) {
      if (!state.owner) return;
      state.events = mergeEventColors(state.events, events);
    },
  };
}
