import { describe, expect, it } from "vitest";
import type { GoogleEvent, GoogleStatus } from "../../../bridge";
import { eventDurationMs, eventSpan, eventsByDay, shownCalendarIds } from "./googleEvents";

function event(id: number, calendar: number, start: string, end: string): GoogleEvent {
  return {
    id,
    calendar_id: calendar,
    google_event_id: `g-${id}`,
    title: `Event ${id}`,
    description: "",
    location: "",
    start,
    end,
    all_day: false,
    writable: true,
    html_link: "",
    conference_url: "",
    color_override: null,
  };
}

const status: GoogleStatus = {
  accounts: [
    {
      id: 1,
      email: "a@example.com",
      calendars: [
        { id: 10, summary: "Work", selected: true, writable: true, color: null },
        { id: 11, summary: "Off", selected: false, writable: true, color: null },
      ],
    },
    { id: 2, email: "b@example.com", calendars: [{ id: 20, summary: "Home", selected: true, writable: false, color: null }] },
  ],
};

describe("shownCalendarIds", () => {
  it("keeps calendars selected on the server and not hidden here", () => {
    expect([...shownCalendarIds(status, [])].sort()).toEqual([10, 20]);
    expect([...shownCalendarIds(status, [20, 99])]).toEqual([10]);
    expect(shownCalendarIds(null, []).size).toBe(0);
  });
});

describe("eventSpan", () => {
  it.each([
    ["a readable end is kept", "2025-03-05T09:00:00.000Z", "2025-03-05T10:00:00.000Z", 60],
    ["a missing end gives 30 minutes", "2025-03-05T09:00:00.000Z", "", 30],
    ["an end before the start gives 30 minutes", "2025-03-05T09:00:00.000Z", "2025-03-05T08:00:00.000Z", 30],
  ])("%s", (_name, start, end, minutes) => {
    const span = eventSpan(event(1, 10, start, end))!;
    expect((span.end.getTime() - span.start.getTime()) / 60000).toBe(minutes);
  });

  it("puts an event whose start is no time on no day", () => {
    expect(eventSpan(event(1, 10, "soon", ""))).toBeNull();
  });

  it("moves events at least 15 minutes long", () => {
    const span = eventSpan(event(1, 10, "2025-03-05T09:00:00.000Z", "2025-03-05T09:05:00.000Z"))!;
    expect(eventDurationMs(span)).toBe(15 * 60000);
  });
});

describe("eventsByDay", () => {
  it("files shown events under their start's local day, ordered by start text", () => {
    const day = (hours: number) => new Date(2025, 2, 5, hours).toISOString();
    const next = new Date(2025, 2, 6, 9).toISOString();
    const days = eventsByDay(
      [
        event(1, 10, day(11), day(12)),
        event(2, 20, day(9), day(10)),
        event(3, 11, day(8), day(9)),
        event(4, 10, next, ""),
        event(5, 10, "garbage", ""),
      ],
      shownCalendarIds(status, []),
    );
    expect([...days.keys()].sort()).toEqual(["2025-03-05", "2025-03-06"]);
    expect(days.get("2025-03-05")!.map((item) => item.event.id)).toEqual([2, 1]);
    expect(days.get("2025-03-06")!.map((item) => item.event.id)).toEqual([4]);
  });
});
