import { describe, expect, it } from "vitest";
import { readTaskViewMode } from "./viewMode";

describe("readTaskViewMode", () => {
  it.each<[string | undefined, string]>([
    ["board", "board"],
    ["list", "list"],
    [undefined, "list"],
    ["", "list"],
    ["Board", "list"],
  ])("%j reads as %s", (stored, mode) => {
    expect(readTaskViewMode(stored)).toBe(mode);
  });
});
