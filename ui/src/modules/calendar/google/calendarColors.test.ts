import { describe, expect, it } from "vitest";
import {
  appearanceForEvent,
  assignColors,
  darkText,
  generatedColor,
  lightText,
  mergeEventColors,
  normalizeColor,
  palette,
  serverCalendarColors,
  textColorFor,
} from "./calendarColors";

describe("normalizeColor", () => {
  it.each([
    ["#ABCDEF", "#abcdef"],
    ["abcdef", "#abcdef"],
    ["  #3B6ea8 ", "#3b6ea8"],
    ["#abc", null],
    ["#abcdeg", null],
    ["##abcdef", null],
    ["", null],
    [null, null],
    [42, null],
  ])("%j gives %j", (input, expected) => {
    expect(normalizeColor(input)).toBe(expected);
  });
});

describe("textColorFor", () => {
  it("takes dark text only on the palette's light yellow", () => {
    const dark = palette.filter((color) => textColorFor(color) === darkText);
    expect(dark).toEqual(["#c4a035"]);
  });
  it.each([
    ["#ffffff", darkText],
    ["#000000", lightText],
    ["not a colour", lightText],
  ])("%s gives %s", (background, expected) => {
    expect(textColorFor(background)).toBe(expected);
  });
});

describe("generatedColor", () => {
  it("gives the golden-angle colours after the palette", () => {
    expect([0, 1, 2].map(generatedColor)).toEqual(["#955337", "#37956f", "#8a3795"]);
  });
});

describe("assignColors", () => {
  it("gives uncoloured calendars the palette in order", () => {
    expect(assignColors(["7", "3", "9"], {})).toEqual({ "7": palette[0], "3": palette[1], "9": palette[2] });
  });

  it("keeps colours and skips the ones in use", () => {
    const assigned = assignColors(["1", "2", "3"], { "2": "#3B6EA8", "1": "bad" });
    expect(assigned).toEqual({ "2": "#3b6ea8", "1": palette[1], "3": palette[2] });
  });

  it("does not count colours of calendars outside the list as taken", () => {
    expect(assignColors(["5"], { "99": palette[0]! })).toEqual({ "5": palette[0] });
  });

  it("goes on with generated colours once the palette is used up", () => {
    const ids = Array.from({ length: 22 }, (_, index) => String(index + 1));
    const assigned = assignColors(ids, {});
    expect(assigned["20"]).toBe(palette[19]);
    expect(assigned["21"]).toBe("#955337");
    expect(assigned["22"]).toBe("#37956f");
  });
});

describe("appearanceForEvent", () => {
  const calendars = { "1": "#c4a035", "2": "nonsense" };
  it.each([
    ["the event's own colour wins", "1", { "g-1": "#8e3b67" }, { background: "#8e3b67", color: lightText }],
    ["else the calendar's, with text to match", "1", {}, { background: "#c4a035", color: darkText }],
    ["else the first palette colour", "2", { "g-1": "#12" }, { background: palette[0], color: lightText }],
  ])("%s", (_name, calendarId, events, expected) => {
    expect(appearanceForEvent(calendars, events, calendarId, "g-1")).toEqual(expected);
  });
});

describe("server colours", () => {
  it("collects the calendars' colours that normalise", () => {
    const status = {
      accounts: [
        { calendars: [{ id: 1, color: "#ABCDEF" }, { id: 2, color: null }] },
        { calendars: [{ id: 3, color: "abc" }, { id: 4, color: "112233" }] },
      ],
    };
    expect(serverCalendarColors(status)).toEqual({ "1": "#abcdef", "4": "#112233" });
    expect(serverCalendarColors(null)).toEqual({});
  });

  it("lays event overrides over the local colours and never removes one", () => {
    const merged = mergeEventColors({ a: "#111111", b: "#222222" }, [
      { google_event_id: "a", color_override: "#AAAAAA" },
      { google_event_id: "b", color_override: null },
      { google_event_id: "c", color_override: "#333333" },
    ]);
    expect(merged).toEqual({ a: "#aaaaaa", b: "#222222", c: "#333333" });
  });
});
