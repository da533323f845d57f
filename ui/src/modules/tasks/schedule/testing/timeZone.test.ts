import { describe, expect, it } from "vitest";
import { inTimeZone } from "./timeZone";

const offsetsOf = (year: number) => [new Date(year, 0, 15).getTimezoneOffset(), new Date(year, 6, 15).getTimezoneOffset()];

// The suite's zone is pinned in vite.config.ts; without it the date tests
// would run in UTC on CI, where local and UTC getters agree.
describe("the zone every unit test runs in", () => {
  it("has daylight saving: the offset differs between January and July", () => {
    const [january, july] = offsetsOf(2025);
    expect(january).not.toBe(july);
    expect(january).not.toBe(0);
  });

  it("is Europe/Berlin", () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe("Europe/Berlin");
  });
});

describe("inTimeZone", () => {
  describe("inside its block", () => {
    inTimeZone("Asia/Kolkata");
    it("switches the zone (no daylight saving there)", () => {
      expect(offsetsOf(2025)).toEqual([-330, -330]);
    });
  });

  it("gives the pinned zone back after the block", () => {
    expect(offsetsOf(2025)).toEqual([-60, -120]);
  });
});
