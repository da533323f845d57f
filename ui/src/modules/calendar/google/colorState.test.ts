import { describe, expect, it } from "vitest";
import { nextTick, ref } from "vue";
import type { GoogleStatus, WorkspaceCall } from "../../../bridge";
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

function bind(owner: string, status: GoogleStatus | null) {
  const sent: [string, unknown][] = [];
  const call = ((op: string, args: unknown) => {
    sent.push([op, args]);
    return Promise.resolve(null);
  }) as WorkspaceCall;
  const who = ref(owner);
  const shown = ref(status);
  const colors = useCalendarColors(() => who.value, () => calendarIdsOf(shown.value), call);
  return { colors, sent, who, shown };
}

describe("the shared colour state", () => {
  it("gives calendars without a colour the palette in status order, and the server's colours win", () => {
    const { colors } = bind("user-1", statusWith([null, null, null]));
    expect(["1", "2", "3"].map(colors.colorForCalendar)).toEqual(palette.slice(0, 3));
    colors.applyServerCalendarColors(statusWith([null, "#ABCDEF", "bad"]));
    expect(["1", "2", "3"].map(colors.colorForCalendar)).toEqual([palette[0], "#abcdef", palette[2]]);
  });

  it("stores a choice and sends it with the id as a number, only when signed in", () => {
    const { colors, sent } = bind("user-2", statusWith([null]));
    colors.setCalendarColor("1", "C4A035", true);
    colors.setCalendarColor("1", "#nope", true);
    colors.setEventColor(42, "g-42", "#8e3b67", false);
    expect(colors.colorForCalendar("1")).toBe("#c4a035");
    expect(colors.appearanceForEvent("1", "g-42")).toEqual({ background: "#8e3b67", color: "#f4f0ea" });
    expect(sent).toEqual([["setGoogleCalendarColor", { id: 1, color: "#c4a035" }]]);
  });

  it("starts from empty maps for another owner", async () => {
    const { colors, who } = bind("user-3", statusWith([null, null]));
    colors.setCalendarColor("2", "#111111", false);
    colors.applyServerEventColors([{ google_event_id: "g", color_override: "#222222" } as never]);
    who.value = "user-4";
    await nextTick();
    expect(colors.colorForCalendar("2")).toBe(palette[1]);
    expect(colors.eventColors.value).toEqual({});
  });
});
