import { describe, expect, it } from "vitest";
import { inTimeZone } from "../tasks/schedule/testing/timeZone";
import { readDateKey } from "./calendarGrid";
import { itemBox, nowLineTop, resizedEnd, slotAt, startWithinDay, topOf } from "./placement";

const d = (key: string) => readDateKey(key)!;
const local = (key: string, hours: number, minutes = 0) => {
  const date = d(key);
  return new Date(date.year, date.month, date.day, hours, minutes);
};
const minutes = 60_000;
const clock = (instant: Date) =>
  `${String(instant.getHours()).padStart(2, "0")}:${String(instant.getMinutes()).padStart(2, "0")}`;

describe("snapping a pointer to a slot", () => {
  it.each([
    [62, 0, "07:00"], // the top of the hour area
    [0, 0, "07:00"], // over the header
    [62 + 64 * 3, 0, "10:00"],
    [62 + 64 * 3 + 7, 0, "10:00"], // 6.6 minutes rounds down
    [62 + 64 * 3 + 8, 0, "10:15"], // 7.5 minutes, a half, rounds up
    [62 + 64 * 3 + 40, 20, "10:15"], // less the grab offset
    [62 + 16 * 64 - 1, 0, "23:00"], // the very bottom: the latest slot
    [5000, 0, "23:00"],
  ])("y %i with grab %i gives %s", (y, grab, expected) => {
    expect(clock(slotAt(d("2025-03-05"), y, grab))).toBe(expected);
  });

  it("a task may not pass 23:00 of its day: two hours near 22:30 start at 21:00", () => {
    expect(clock(startWithinDay(local("2025-03-05", 22, 30), 120 * minutes))).toBe("21:00");
    expect(clock(startWithinDay(local("2025-03-05", 20, 0), 120 * minutes))).toBe("20:00");
  });
});

describe("placing items", () => {
  it("draws an item by its wall-clock start, at least 15 px high, inset and gapped", () => {
    const box = itemBox(local("2025-03-05", 9, 30), local("2025-03-05", 10, 30), { left: 0, width: 0.5, column: 0, columns: 2, z: 4 }, 208);
    expect(box).toEqual({ left: 4, top: 62 + 2.5 * 64, width: 100 - 3, height: 61, z: 4 });
    const right = itemBox(local("2025-03-05", 9, 30), local("2025-03-05", 9, 35), { left: 0.5, width: 0.5, column: 1, columns: 2, z: 5 }, 208, true);
    expect(right).toEqual({ left: 104, top: 62 + 2.5 * 64, width: 100, height: 15, z: 20 });
  });

  it("an item before 07:00 (a date-only task at 00:00) sits at the top of the hour area", () => {
    expect(topOf(local("2025-03-05", 0, 0))).toBe(62);
    expect(itemBox(local("2025-03-05", 6, 0), local("2025-03-05", 8, 0), undefined, 100).height).toBe(128 - 3);
  });

  it("the now line shows from 07:00 to 22:59 only", () => {
    expect(nowLineTop(local("2025-03-05", 6, 59))).toBeNull();
    expect(nowLineTop(local("2025-03-05", 7, 30))).toBe(62 + 32);
    expect(nowLineTop(local("2025-03-05", 23, 0))).toBeNull();
  });
});

describe("resizing by the bottom edge", () => {
  const start = local("2025-03-05", 10, 0);
  const end = local("2025-03-05", 11, 0);
  it.each([
    [0, true, "11:00"],
    [16, true, "11:15"],
    [7, true, "11:00"],
    [-64 * 5, true, "10:15"], // never shorter than 15 minutes
    [64 * 20, true, "23:00"], // a task never passes 23:00
    [64 * 20, false, "07:00"], // a Google event may (next day)
  ])("dy %i (limit %s) ends at %s", (dy, limit, expected) => {
    expect(clock(resizedEnd(start, end, dy, limit))).toBe(expected);
  });

  it("a task starting after 22:45 reaches no later than 23:00, which can be before its minimum", () => {
    const late = local("2025-03-05", 22, 50);
    expect(resizedEnd(late, local("2025-03-05", 23, 20), 0, true).getTime()).toBe(local("2025-03-05", 23, 0).getTime());
  });
});

describe("daylight-saving days keep wall-clock positions", () => {
  describe("Europe/Berlin", () => {
    inTimeZone("Europe/Berlin");
    it.each(["2025-03-30", "2025-10-26", "2025-03-29"])("%s: 10:00 is drawn and snapped at 10:00", (key) => {
      const ten = slotAt(d(key), 62 + 3 * 64);
      expect(clock(ten)).toBe("10:00");
      expect(topOf(ten)).toBe(62 + 3 * 64);
      expect(itemBox(ten, new Date(ten.getTime() + 60 * minutes), undefined, 100).height).toBe(61);
    });
    it("on the spring day an item across the switch lasts the hours that really pass", () => {
      // 01:30 to 03:30 on the wall clock is one real hour when 02:00 becomes 03:00.
      const box = itemBox(local("2025-03-30", 1, 30), local("2025-03-30", 3, 30), undefined, 100);
      expect(box.height).toBe(61);
      expect(box.top).toBe(62);
    });
  });
  describe("Europe/Moscow", () => {
    inTimeZone("Europe/Moscow");
    it("10:00 is UTC 07:00 on the dates Berlin switches", () => {
      expect(slotAt(d("2025-03-30"), 62 + 3 * 64).toISOString()).toBe("2025-03-30T07:00:00.000Z");
      expect(slotAt(d("2025-10-26"), 62 + 3 * 64).toISOString()).toBe("2025-10-26T07:00:00.000Z");
    });
  });
});
