import { describe, expect, it } from "vitest";
import { hiddenCalendarsKey, readHiddenCalendars, readSwitch, toggleHidden } from "./calendarSettings";

describe("calendar settings", () => {
  it.each([
    [undefined, true],
    ["true", true],
    ["yes", true],
    ["false", false],
  ])("the switch stored as %j reads %s", (stored, on) => {
    expect(readSwitch(stored)).toBe(on);
  });

  it.each([
    [undefined, []],
    ["[3, 7]", [3, 7]],
    ['[1, "2", 2.5, null, 4]', [1, 4]],
    ['{"a": 1}', []],
    ["not json", []],
    ["12", []],
  ])("hidden calendars stored as %j read %j", (stored, ids) => {
    expect(readHiddenCalendars(stored)).toEqual(ids);
  });

  it("keeps hidden calendars per user, anonymous when signed out", () => {
    expect(hiddenCalendarsKey(null)).toBe("wendrix.calendar.hidden-google-calendars.anonymous");
    expect(hiddenCalendarsKey({ user: { id: 42 } })).toBe("wendrix.calendar.hidden-google-calendars.42");
    expect(hiddenCalendarsKey({ user: {} })).toBe("wendrix.calendar.hidden-google-calendars.anonymous");
  });

  it("unticking hides a calendar, ticking shows it again", () => {
    expect(toggleHidden([1], 2, false)).toEqual([1, 2]);
    expect(toggleHidden([1, 2], 1, true)).toEqual([2]);
    expect(toggleHidden([1], 1, false)).toEqual([1]);
  });
});
