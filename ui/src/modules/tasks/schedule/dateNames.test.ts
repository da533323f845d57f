import { describe, expect, it } from "vitest";
import { capitalised, longDate, monthTitle, weekdayNames } from "./dateNames";
import { inTimeZone } from "./testing/timeZone";

describe.each(["UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago"])("names in %s", (zone) => {
  inTimeZone(zone);

  it.each([
    ["en", { year: 2025, month: 2 }, "March 2025"],
    ["ru", { year: 2025, month: 2 }, "Март 2025"],
    ["ru", { year: 2024, month: 11 }, "Декабрь 2024"],
  ] as const)("the %s title of %j is %s", (locale, month, title) => {
    expect(monthTitle(month, locale)).toBe(title);
  });

  it.each([
    ["en", ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]],
    ["ru", ["пн", "вт", "ср", "чт", "пт", "сб", "вс"]],
  ] as const)("the %s weekdays start on Monday", (locale, names) => {
    expect(weekdayNames(locale)).toEqual(names);
  });

  it.each([
    ["en", "Wednesday, March 5"],
    ["ru", "Среда, 5 марта"],
  ] as const)("the selected date in %s reads %s", (locale, text) => {
    expect(longDate({ year: 2025, month: 2, day: 5 }, locale)).toBe(text);
  });
});

it("capitalises only the first letter", () => {
  expect(capitalised("среда, 5 марта", "ru")).toBe("Среда, 5 марта");
  expect(capitalised("", "en")).toBe("");
});
