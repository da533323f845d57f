// The colour state of Google calendars and events, one for the whole page and
// shared by every view that shows them (the settings card, the calendar). A
// view binds it with the signed-in user and the ids of all calendars of all
// accounts: binding, or another owner, reloads that owner's stored maps, and
// every new id list runs the automatic assignment. The maps are stored whole
// after each change (the store keeps them per user in `calendarColors`).
//
// Agreement with the server: the first status (or events answer) an owner sees
// after its maps exist uploads them once and sets that kind's upload mark;
// every later one merges the server's colours over the page's (the server
// wins; it never removes an event colour). A choice is sent to the server at
// once without waiting. Storage and server failures are ignored: the colour
// stays on screen until the next load settles it.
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
  /** The upload marks; a mark that could not be read counts as set. */
  calendarsUploaded: boolean;
  eventsUploaded: boolean;
}

const state = reactive<ColorState>({ owner: "", calendars: {}, events: {}, calendarsUploaded: true, eventsUploaded: true });
/** Settles when the current owner's stored maps have been read and assigned. */
let loaded: Promise<void> = Promise.resolve();
let loading = false;
let latestIds: () => readonly string[] = () => [];

const ignore = () => undefined;

function save(call: WorkspaceCall) {
  if (!state.owner) return;
  call("saveCalendarColors", { calendars: state.calendars, events: state.events }).catch(ignore);
}

const uploadMarks = { calendars: "calendarsUploaded", events: "eventsUploaded" } as const;

/** Sets a map's upload mark, here and in the store, unless it is set already. */
function markUploaded(kind: keyof typeof uploadMarks, call: WorkspaceCall) {
  const mark = uploadMarks[kind];
  if (state[mark]) return;
  state[mark] = true;
  call("markCalendarColorsUploaded", { kind }).catch(ignore);
}

function runAssignment(ids: readonly string[], call: WorkspaceCall) {
  if (!state.owner || loading || ids.length === 0) return;
  const assigned = assignColors(ids, state.calendars);
  if (ids.every((id) => state.calendars[id] === assigned[id])) return;
  state.calendars = { ...state.calendars, ...assigned };
  save(call);
}

function loadOwner(owner: string, call: WorkspaceCall) {
  state.owner = owner;
  state.calendars = {};
  state.events = {};
  state.calendarsUploaded = true;
  state.eventsUploaded = true;
  if (!owner) {
    loading = false;
    loaded = Promise.resolve();
    return;
  }
  loading = true;
  loaded = call("loadCalendarColors")
    .then((row) => {
      if (state.owner !== owner || !row) return;
      state.calendars = { ...row.calendars };
      state.events = { ...row.events };
      state.calendarsUploaded = row.calendarsUploaded;
      state.eventsUploaded = row.eventsUploaded;
    })
    .catch(ignore)
    .finally(() => {
      if (state.owner !== owner) return;
      loading = false;
      runAssignment(latestIds(), call);
    });
}

export interface CalendarColors {
  readonly calendarColors: ComputedRef<Readonly<Record<string, string>>>;
  readonly eventColors: ComputedRef<Readonly<Record<string, string>>>;
  colorForCalendar(calendarId: string): string;
  appearanceForEvent(calendarId: string, googleEventId: string): Appearance;
  setCalendarColor(calendarId: string, color: string, signedIn: boolean): void;
  setEventColor(eventId: number, googleEventId: string, color: string, signedIn: boolean): void;
  applyServerCalendarColors(status: GoogleStatus | null, signedIn: boolean): Promise<void>;
  applyServerEventColors(events: readonly GoogleEvent[], signedIn: boolean): Promise<void>;
}

/** The ids (as text) of all calendars of all accounts of a status, in status order. */
export function calendarIdsOf(status: GoogleStatus | null): string[] {
  return (status?.accounts ?? []).flatMap((account) => account.calendars.map((calendar) => String(calendar.id)));
}

/** Binds the shared colour state to a view's signed-in user and calendar ids. */
export function useCalendarColors(owner: () => string, calendarIds: () => readonly string[], call: WorkspaceCall): CalendarColors {
  latestIds = calendarIds;
  watch(owner, (who) => loadOwner(who, call), { immediate: true });
  watch(
    () => calendarIds().join(","),
    () => {
      latestIds = calendarIds;
      runAssignment(calendarIds(), call);
    },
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
      save(call);
      const id = Number(calendarId);
      if (signedIn && Number.isInteger(id)) call("setGoogleCalendarColor", { id, color: normal }).catch(ignore);
    },
    setEventColor(eventId, googleEventId, color, signedIn) {
      const normal = normalizeColor(color);
      if (!normal) return;
      state.events = { ...state.events, [googleEventId]: normal };
      save(call);
      if (signedIn) call("setGoogleEventColor", { id: eventId, color: normal }).catch(ignore);
    },
    async applyServerCalendarColors(status, signedIn) {
      await loaded;
      if (!state.owner || !status) return;
      if (!state.calendarsUploaded && Object.keys(state.calendars).length > 0 && signedIn) {
        for (const [key, color] of Object.entries(state.calendars)) {
          const id = Number(key);
          if (key.trim() !== "" && Number.isFinite(id)) call("setGoogleCalendarColor", { id, color }).catch(ignore);
        }
        markUploaded("calendars", call);
        save(call);
        return;
      }
      markUploaded("calendars", call);
      state.calendars = { ...state.calendars, ...serverCalendarColors(status) };
      save(call);
    },
    async applyServerEventColors(events, signedIn) {
      await loaded;
      if (!state.owner) return;
      if (!state.eventsUploaded && Object.keys(state.events).length > 0 && signedIn) {
        for (const event of events) {
          const color = state.events[event.google_event_id];
          if (color) call("setGoogleEventColor", { id: event.id, color }).catch(ignore);
        }
        markUploaded("events", call);
        save(call);
        return;
      }
      markUploaded("events", call);
      state.events = mergeEventColors(state.events, events);
      save(call);
    },
  };
}
