import { describe, expect, it } from "vitest";
import { nextTick, ref } from "vue";
import type { CalendarColorRow, GoogleStatus, WorkspaceCall } from "../../../bridge";
import { palette } from "./calendarColors";
import { calendarIdsOf, useCalendarColors } from "./colorState";

function statusWith(colors: (string | null)[]): GoogleStatus {
  return {
    accounts: [
      {
        id: 1,
        email: "a@example.com",
        calendars: colors.map((color, index) => ({ id: index + 1, summary: `C${index + 1}`, selected: true, writable: true, color })),
      },
    ],
  };
}

const settled = () => new Promise((done) => setTimeout(done, 0));

// The store's colour rows and calls as a page sees them: one stored row per owner.
function bind(owner: string, status: GoogleStatus | null, stored: Partial<CalendarColorRow> = {}) {
  const sent: [string, unknown][] = [];
  const call = ((op: string, args: unknown) => {
    sent.push([op, args]);
    if (op === "loadCalendarColors") {
      return Promise.resolve({ owner, calendars: {}, events: {}, calendarsUploaded: true, eventsUploaded: true, ...stored });
    }
    return Promise.resolve(null);
  }) as WorkspaceCall;
  const who = ref(owner);
  const shown = ref(status);
  const colors = useCalendarColors(() => who.value, () => calendarIdsOf(shown.value), call);
  const sentOf = (op: string) => sent.filter(([name]) => name === op).map(([, args]) => args);
  return { colors, sent, sentOf, who, shown };
}

describe("the shared colour state", () => {
  it("gives calendars without a colour the palette in status order, stores them, and the server's colours win", async () => {
    const { colors, sentOf } = bind("user-1", statusWith([null, null, null]));
    await settled();
    expect(["1", "2", "3"].map(colors.colorForCalendar)).toEqual(palette.slice(0, 3));
    expect(sentOf("saveCalendarColors").at(-1)).toEqual({ calendars: { "1": palette[0], "2": palette[1], "3": palette[2] }, events: {} });
    await colors.applyServerCalendarColors(statusWith([null, "#ABCDEF", "bad"]), true);
    expect(["1", "2", "3"].map(colors.colorForCalendar)).toEqual([palette[0], "#abcdef", palette[2]]);
  });

  it("keeps a stored colour and skips it for the others", async () => {
    const { colors } = bind("user-5", statusWith([null, null]), { calendars: { "2": palette[0]! } });
    await settled();
    expect(["1", "2"].map(colors.colorForCalendar)).toEqual([palette[1], palette[0]]);
  });

  it("stores a choice and sends it with the id as a number, only when signed in", async () => {
    const { colors, sentOf } = bind("user-2", statusWith([null]));
    await settled();
    colors.setCalendarColor("1", "C4A035", true);
    colors.setCalendarColor("1", "#nope", true);
    colors.setEventColor(42, "g-42", "#8e3b67", false);
    expect(colors.colorForCalendar("1")).toBe("#c4a035");
    expect(colors.appearanceForEvent("1", "g-42")).toEqual({ background: "#8e3b67", color: "#f4f0ea" });
    expect(sentOf("setGoogleCalendarColor")).toEqual([{ id: 1, color: "#c4a035" }]);
    expect(sentOf("setGoogleEventColor")).toEqual([]);
    expect(sentOf("saveCalendarColors").at(-1)).toEqual({ calendars: { "1": "#c4a035" }, events: { "g-42": "#8e3b67" } });
  });

  it("uploads the stored colours once, then lets the server's colours win", async () => {
    const { colors, sentOf } = bind("user-6", statusWith([null]), {
      calendars: { "1": "#111111", other: "#222222" },
      events: { "g-7": "#333333", "g-8": "#444444" },
      calendarsUploaded: false,
      eventsUploaded: false,
    });
    await colors.applyServerCalendarColors(statusWith(["#999999"]), true);
    expect(sentOf("setGoogleCalendarColor")).toEqual([{ id: 1, color: "#111111" }]);
    expect(sentOf("markCalendarColorsUploaded")).toEqual([{ kind: "calendars" }]);
    expect(colors.colorForCalendar("1")).toBe("#111111");
    await colors.applyServerCalendarColors(statusWith(["#999999"]), true);
    expect(colors.colorForCalendar("1")).toBe("#999999");

    const events = [{ id: 7, google_event_id: "g-7", color_override: "#aaaaaa" }] as never[];
    await colors.applyServerEventColors(events, true);
    expect(sentOf("setGoogleEventColor")).toEqual([{ id: 7, color: "#333333" }]);
    expect(colors.eventColors.value["g-7"]).toBe("#333333");
    await colors.applyServerEventColors(events, true);
    expect(colors.eventColors.value).toEqual({ "g-7": "#aaaaaa", "g-8": "#444444" });
    expect(sentOf("markCalendarColorsUploaded")).toEqual([{ kind: "calendars" }, { kind: "events" }]);
  });

  it("sets each upload mark once without uploading when the user is signed out or has no colours of their own", async () => {
    const { colors, sentOf } = bind("user-7", statusWith(["#999999"]), {
      calendars: { "1": "#111111" },
      events: {},
      calendarsUploaded: false,
      eventsUploaded: false,
    });
    await colors.applyServerCalendarColors(statusWith(["#999999"]), false);
    await colors.applyServerCalendarColors(statusWith(["#999999"]), true);
    expect(colors.colorForCalendar("1")).toBe("#999999");
    const events = [{ id: 7, google_event_id: "g-7", color_override: "#aaaaaa" }] as never[];
    await colors.applyServerEventColors(events, true);
    await colors.applyServerEventColors(events, true);
    expect(colors.eventColors.value).toEqual({ "g-7": "#aaaaaa" });
    expect(sentOf("setGoogleCalendarColor")).toEqual([]);
    expect(sentOf("setGoogleEventColor")).toEqual([]);
    expect(sentOf("markCalendarColorsUploaded")).toEqual([{ kind: "calendars" }, { kind: "events" }]);
  });

  it("starts from the stored maps of another owner", async () => {
    const { colors, who } = bind("user-3", statusWith([null, null]));
    await settled();
    colors.setCalendarColor("2", "#111111", false);
    await colors.applyServerEventColors([{ google_event_id: "g", color_override: "#222222" } as never], true);
    who.value = "user-4";
    await nextTick();
    await settled();
    expect(colors.colorForCalendar("2")).toBe(palette[1]);
    expect(colors.eventColors.value).toEqual({});
  });
});
