// Which Google events the calendar shows where: events of calendars that are
// selected on the server and not hidden here, filed under the local date of
// their start and ordered by the start text, with the times they are drawn
// with. An event whose start is not a time is on no day; an end that is
// missing, unreadable or before the start is taken as start + 30 minutes.
import type { GoogleEvent, GoogleStatus } from "../../../bridge";
import { dateKey, localDateOf } from "../../tasks/schedule/calendarDate";
import { parseInstant } from "../../tasks/schedule/localTime";
import { defaultMinutes, minimumMinutes, minuteMs } from "../calendarGrid";
import type { TimeSpan } from "../calendarTasks";

export function eventSpan(event: GoogleEvent): TimeSpan | null {
  const start = parseInstant(event.start);
  if (!start) return null;
  const end = parseInstant(event.end);
  return { start, end: end && end.getTime() >= start.getTime() ? end : new Date(start.getTime() + defaultMinutes * minuteMs) };
}

/** The length a moved event keeps: at least 15 minutes. */
export function eventDurationMs(span: TimeSpan): number {
  return Math.max(minimumMinutes * minuteMs, span.end.getTime() - span.start.getTime());
}

/** Ids of the calendars the grids show: selected on the server, not hidden here. */
export function shownCalendarIds(status: GoogleStatus | null, hidden: readonly number[]): Set<number> {
  const out = new Set<number>();
  const hiddenSet = new Set(hidden);
  for (const account of status?.accounts ?? []) {
    for (const calendar of account.calendars) {
      if (calendar.selected && !hiddenSet.has(calendar.id)) out.add(calendar.id);
    }
  }
  return out;
}

export interface DayEvent {
  readonly event: GoogleEvent;
  readonly span: TimeSpan;
}

/** The shown events by the date key of their start's local date, each day ordered by the start text. */
export function eventsByDay(events: readonly GoogleEvent[], shown: ReadonlySet<number>): Map<string, DayEvent[]> {
  const days = new Map<string, DayEvent[]>();
  for (const event of events) {
    if (!shown.has(event.calendar_id)) continue;
    const span = eventSpan(event);
    if (!span) continue;
    const key = dateKey(localDateOf(span.start));
    let list = days.get(key);
    if (!list) days.set(key, (list = []));
    list.push({ event, span });
  }
  for (const list of days.values()) list.sort((a, b) => (a.event.start < b.event.start ? -1 : a.event.start > b.event.start ? 1 : 0));
  return days;
}

/** The item identifier of an event in the overlap layout, the drag ghost and a resize. */
export const googleItemId = (eventId: number) => `google:${eventId}`;

/** A shown event with the colours it is drawn in. */
export interface ColumnEvent extends DayEvent {
  readonly appearance: { readonly background: string; readonly color: string };
}
