import { describe, expect, it } from "vitest";
import { decideIncoming } from "./incomingDocument";

describe("decideIncoming", () => {
  it.each([
    ["no editor yet", { editorExists: false, contentText: "", incomingText: "B", contentIsLastLocalEdit: false }, "ignore"],
    ["own save back", { editorExists: true, contentText: "A", incomingText: "A", contentIsLastLocalEdit: true }, "agreed"],
    ["same, no local edit", { editorExists: true, contentText: "A", incomingText: "A", contentIsLastLocalEdit: false }, "agreed"],
    ["other while typing", { editorExists: true, contentText: "A", incomingText: "B", contentIsLastLocalEdit: true }, "keep-local"],
    ["other while idle", { editorExists: true, contentText: "A", incomingText: "B", contentIsLastLocalEdit: false }, "replace"],
  ] as const)("%s", (_name, facts, expected) => {
    expect(decideIncoming(facts)).toBe(expected);
  });
});
