import { describe, expect, it } from "vitest";
import { accountName, countdownPercent, groupedCode, remainingAt } from "./codeDisplay";

describe("groupedCode", () => {
  it.each([
    ["123456", "123 456"],
    ["000007", "000 007"],
    [undefined, "------"],
    ["", "------"],
    ["12345678", "12345678"],
  ])("%s shows as %s", (code, shown) => {
    expect(groupedCode(code)).toBe(shown);
  });
});

describe("accountName", () => {
  it.each([
    ["GitHub", "octocat", "GitHub · octocat"],
    ["Slack", "Slack", "Slack"],
    ["", "Account", "Account"],
    ["Google", "", "Google"],
  ])("%s and %s read %s", (issuer, label, name) => {
    expect(accountName(issuer, label)).toBe(name);
  });
});

describe("countdown", () => {
  const boundary = 1_767_225_630_000; // a multiple of 30 s
  it.each([
    [boundary - 30_000, 30_000],
    [boundary - 29_999, 29_999],
    [boundary - 1, 1],
    [boundary, 30_000],
    [boundary + 1, 29_999],
    [boundary + 45_000, 15_000],
  ])("at %d leaves %d ms", (now, left) => {
    expect(remainingAt(boundary, now)).toBe(left);
  });

  it("is a full circle at the start of a step and nearly empty at its end", () => {
    expect(countdownPercent(30_000)).toBe(100);
    expect(countdownPercent(15_000)).toBe(50);
    expect(countdownPercent(1)).toBeCloseTo(0.0033, 4);
  });
});
