import { describe, expect, it } from "vitest";
import { isNarrowLayout, readSurface, startsWorkspace, windowContent, type WindowFacts } from "./surface";

describe("readSurface", () => {
  it.each([
    ["", null],
    ["?surface=notch", "notch"],
    ["?surface=quick-task", "quick-task"],
    ["?token=abc&surface=notch", "notch"],
    ["?surface=", null],
  ])("%j gives %j", (search, expected) => {
    expect(readSurface(search)).toBe(expected);
  });
});

describe("isNarrowLayout", () => {
  it.each([
    [700, true],
    [720, true],
    [721, false],
    [1180, false],
  ])("width %i: %s", (width, expected) => {
    expect(isNarrowLayout(width)).toBe(expected);
  });
});

describe("startsWorkspace", () => {
  it.each([
    [null, false, false, true],
    [null, true, false, true],
    [null, true, true, false],
    [null, false, true, true],
    ["notch", true, true, true],
    ["notch", false, false, true],
    ["quick-task", false, false, false],
    ["quick-task", true, true, false],
  ] as const)("surface %j, inside host %s, macOS %s: %s", (surface, insideHost, onMacOS, expected) => {
    expect(startsWorkspace({ surface, insideHost, onMacOS })).toBe(expected);
  });
});

describe("windowContent", () => {
  const ready: WindowFacts = { surface: null, initialized: true, moduleOpen: true, notchVisible: true };

  it.each<[string, Partial<WindowFacts>, string]>([
    ["quick-task bar even before start-up", { surface: "quick-task", initialized: false, moduleOpen: false }, "quick-task"],
    ["loading before start-up", { initialized: false }, "loading"],
    ["loading beats the services screen", { initialized: false, moduleOpen: false }, "loading"],
    ["services screen when no module is open", { moduleOpen: false }, "services"],
    ["services screen beats the folded notch", { surface: "notch", moduleOpen: false, notchVisible: false }, "services"],
    ["empty frame while the notch is folded", { surface: "notch", notchVisible: false }, "empty-shell"],
    ["shell when the notch is open", { surface: "notch" }, "shell"],
    ["shell in the main window", {}, "shell"],
    ["notch visibility matters only on the notch", { notchVisible: false }, "shell"],
  ])("%s", (_name, facts, expected) => {
    expect(windowContent({ ...ready, ...facts })).toBe(expected);
  });
});
