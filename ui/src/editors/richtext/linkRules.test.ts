import { describe, expect, it } from "vitest";
import { isAllowedAddress, linkPromptDefault, readLinkAnswer, shouldAutoLink } from "./linkRules";

describe("isAllowedAddress", () => {
  it.each([
    ["https://example.com", true],
    ["HTTP://EXAMPLE.COM", true],
    ["ftp://files.example.com/a", true],
    ["ftps://files.example.com/a", true],
    ["mailto:someone@example.com", true],
    ["tel:+4912345", true],
    ["callto:someone", true],
    ["sms:+4912345", true],
    ["cid:part1", true],
    ["xmpp:someone@example.com", true],
    ["example", true],
    ["/notes/1", true],
    ["../up", true],
    ["#top", true],
    ["?q=1", true],
    ["//example.com", true],
    ["javascript:alert(1)", false],
    ["JavaScript:alert(1)", false],
    ["java\tscript:alert(1)", false],
    [" javascript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["vbscript:msgbox", false],
    ["file:///etc/passwd", false],
    ["localhost:8080", false],
  ])("%j → %s", (href, allowed) => {
    expect(isAllowedAddress(href)).toBe(allowed);
  });
});

describe("shouldAutoLink", () => {
  it.each([
    ["example.com", true],
    ["www.example.com/path?x=1", true],
    ["https://localhost", true],
    ["http://10.0.0.1", true],
    ["mailto:someone@example.com", true],
    ["user@example.com", true],
    ["localhost", false],
    ["localhost/path", false],
    ["10.0.0.1", false],
    ["10.0.0.1/admin", false],
    ["192.168.1.20:8080", false],
    ["user@localhost", false],
  ])("%j → %s", (address, linked) => {
    expect(shouldAutoLink(address)).toBe(linked);
  });
});

describe("readLinkAnswer", () => {
  it.each([
    [null, { kind: "keep" }],
    ["", { kind: "remove" }],
    ["example", { kind: "set", href: "example" }],
    ["https://example.com", { kind: "set", href: "https://example.com" }],
    ["javascript:alert(1)", { kind: "keep" }],
  ])("%j → %j", (answer, expected) => {
    expect(readLinkAnswer(answer)).toEqual(expected);
  });
});

describe("linkPromptDefault", () => {
  it.each([
    ["https://example.com/a", "https://example.com/a"],
    [undefined, "https://"],
    [null, "https://"],
  ])("%j → %j", (href, expected) => {
    expect(linkPromptDefault(href)).toBe(expected);
  });
});
