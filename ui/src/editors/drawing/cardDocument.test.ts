import { describe, expect, it } from "vitest";
import { cardText, emptyCardDocument, initialCardDocument, isEmptyCard, trimCardDocument } from "./cardDocument";
import { cardSchema } from "./cardExtensions";

const para = (text?: string) => (text ? { type: "paragraph", content: [{ type: "text", text }] } : { type: "paragraph" });
const task = (text: string | undefined, checked = false) => ({ type: "taskItem", attrs: { checked }, content: [para(text)] });
const doc = (...content: unknown[]) => ({ type: "doc", content });

describe("a card's initial document", () => {
  it.each<[string, { text: string; content?: unknown }, unknown]>([
    ["its content when it is a card document", { text: "ignored", content: doc(para("rich")) }, doc(para("rich"))],
    ["its text, a paragraph a line, when it has no content", { text: "a\n\nb", content: undefined }, doc(para("a"), para(), para("b"))],
    ["its text when the content has a heading (not a card type)",
      { text: "t", content: doc({ type: "heading", attrs: { level: 1 }, content: [{ type: "text", text: "h" }] }) }, doc(para("t"))],
    ["its text when the content is garbage", { text: "t", content: 42 }, doc(para("t"))],
    ["its text when a checklist item nests a list (not in cards)",
      { text: "t", content: doc({ type: "taskList", content: [{ type: "taskItem", attrs: { checked: false }, content: [para("a"), { type: "taskList", content: [task("b")] }] }] }) },
      doc(para("t"))],
    ["the empty document for no text and no content", { text: "" }, emptyCardDocument()],
    ["its content trimmed of a blank paragraph after a list",
      { text: "a", content: doc({ type: "taskList", content: [task("a")] }, para()) }, doc({ type: "taskList", content: [task("a")] })],
  ])("is %s", (_name, card, expected) => {
    expect(initialCardDocument(card, cardSchema())).toEqual(expected);
  });
});

describe("trimming", () => {
  const list = { type: "bulletList", content: [{ type: "listItem", content: [para("x")] }] };
  it.each<[string, unknown, unknown]>([
    ["drops one blank paragraph after a list", doc(list, para()), doc(list)],
    ["drops a paragraph of spaces and breaks after a list",
      doc(list, { type: "paragraph", content: [{ type: "text", text: "  " }, { type: "hardBreak" }] }), doc(list)],
    ["drops at most one", doc(list, para(), para()), doc(list, para(), para())],
    ["keeps a blank paragraph after a paragraph", doc(para("a"), para()), doc(para("a"), para())],
    ["keeps a paragraph with text after a list", doc(list, para("b")), doc(list, para("b"))],
    ["keeps a lone blank paragraph", doc(para()), doc(para())],
  ])("%s", (_name, input, expected) => {
    expect(trimCardDocument(input as never)).toEqual(expected);
  });
});

describe("empty cards", () => {
  it.each<[string, { text: string; content?: unknown }, boolean]>([
    ["no text, no content", { text: "" }, true],
    ["white space only", { text: " \n\t" }, true],
    ["white space in text and content", { text: " ", content: doc(para("  "), para()) }, true],
    ["text", { text: "a" }, false],
    ["content with text", { text: "", content: doc(para("a")) }, false],
    ["only an empty checklist item", { text: "", content: doc({ type: "taskList", content: [task(undefined)] }) }, false],
  ])("%s: %s", (_name, card, empty) => {
    expect(isEmptyCard(card)).toBe(empty);
  });
});

describe("a card's plain text", () => {
  it("drops trailing line feeds only", () => {
    expect(cardText("a\n\nb\n\n")).toBe("a\n\nb");
    expect(cardText("\n")).toBe("");
  });
});
