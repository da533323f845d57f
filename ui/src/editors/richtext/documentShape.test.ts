import { describe, expect, it } from "vitest";
import { documentText, emptyDocument, readDocument } from "./documentShape";

const doc = (...content: unknown[]) => ({ type: "doc", content });
const p = (...content: unknown[]) => (content.length ? { type: "paragraph", content } : { type: "paragraph" });
const t = (text: string, marks?: unknown[]) => (marks ? { type: "text", text, marks } : { type: "text", text });

describe("readDocument: documents that fit, written in canonical form", () => {
  it.each([
    ["the empty document", doc(p()), doc(p())],
    ["heading without attrs gets level 1", doc({ type: "heading", content: [t("A")] }), doc({ type: "heading", attrs: { level: 1 }, content: [t("A")] })],
    ["heading level 6", doc({ type: "heading", attrs: { level: 6 } }), doc({ type: "heading", attrs: { level: 6 } })],
    [
      "ordered list defaults",
      doc({ type: "orderedList", content: [{ type: "listItem", content: [p(t("a"))] }] }),
      doc({ type: "orderedList", attrs: { start: 1, type: null }, content: [{ type: "listItem", content: [p(t("a"))] }] }),
    ],
    [
      "nested checklist, checked defaults to false",
      doc({
        type: "taskList",
        content: [{ type: "taskItem", content: [p(t("a")), { type: "taskList", content: [{ type: "taskItem", attrs: { checked: true }, content: [p()] }] }] }],
      }),
      doc({
        type: "taskList",
        content: [{
          type: "taskItem", attrs: { checked: false },
          content: [p(t("a")), { type: "taskList", content: [{ type: "taskItem", attrs: { checked: true }, content: [p()] }] }],
        }],
      }),
    ],
    ["code block language", doc({ type: "codeBlock", content: [t("x = 1")] }), doc({ type: "codeBlock", attrs: { language: null }, content: [t("x = 1")] })],
    [
      "link mark gets every attribute",
      doc(p(t("go", [{ type: "link", attrs: { href: "example" } }, { type: "bold" }]))),
      doc(p(t("go", [
        { type: "link", attrs: { href: "example", target: "_blank", rel: "noopener noreferrer nofollow", class: null, title: null } },
        { type: "bold" },
      ]))),
    ],
    [
      "every other type",
      doc(
        { type: "blockquote", content: [p(t("q", [{ type: "italic" }, { type: "strike" }, { type: "underline" }]), { type: "hardBreak" }, t("r"))] },
        { type: "bulletList", content: [{ type: "listItem", content: [p(t("c", [{ type: "code" }]))] }] },
        { type: "horizontalRule" },
        p(),
      ),
      doc(
        { type: "blockquote", content: [p(t("q", [{ type: "italic" }, { type: "strike" }, { type: "underline" }]), { type: "hardBreak" }, t("r"))] },
        { type: "bulletList", content: [{ type: "listItem", content: [p(t("c", [{ type: "code" }]))] }] },
        { type: "horizontalRule" },
        p(),
      ),
    ],
    ["empty content array is none", doc({ type: "paragraph", content: [] }), doc(p())],
  ])("%s", (_name, input, expected) => {
    expect(readDocument(input)).toEqual({ json: expected, fits: true });
  });
});

describe("readDocument: documents that do not fit open empty", () => {
  it.each([
    ["null", null],
    ["text", "hello"],
    ["array", [doc(p())]],
    ["a drawing", { type: "drawing", version: 2, strokes: [], texts: [] }],
    ["doc without content", { type: "doc" }],
    ["doc with no blocks", doc()],
    ["unknown node type", doc({ type: "image", attrs: { src: "x" } })],
    ["unknown mark", doc(p(t("a", [{ type: "highlight" }])))],
    ["unknown member", doc({ type: "paragraph", style: "x" })],
    ["unknown attribute", doc({ type: "heading", attrs: { level: 1, id: "h" } })],
    ["heading level 7", doc({ type: "heading", attrs: { level: 7 } })],
    ["heading level as text", doc({ type: "heading", attrs: { level: "2" } })],
    ["checked as text", doc({ type: "taskList", content: [{ type: "taskItem", attrs: { checked: "yes" }, content: [p()] }] })],
    ["link without href", doc(p(t("a", [{ type: "link" }])))],
    ["text at the top", doc(t("loose"))],
    ["empty text node", doc(p(t("")))],
    ["marks on a block", doc({ type: "paragraph", marks: [{ type: "bold" }] })],
    ["list item without a paragraph first", doc({ type: "bulletList", content: [{ type: "listItem", content: [{ type: "bulletList", content: [] }] }] })],
    ["paragraph inside a paragraph", doc(p(p()))],
    ["marks inside a code block", doc({ type: "codeBlock", content: [t("x", [{ type: "bold" }])] })],
    ["code sharing its text with bold", doc(p(t("x", [{ type: "bold" }, { type: "code" }])))],
    ["bullet list holding a task item", doc({ type: "bulletList", content: [{ type: "taskItem", content: [p()] }] })],
  ])("%s", (_name, input) => {
    expect(readDocument(input)).toEqual({ json: emptyDocument(), fits: false });
  });
});

describe("documentText", () => {
  it("is the same for the same document written with members in another order", () => {
    const a = { type: "doc", content: [{ type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "T" }] }] };
    const b = { content: [{ content: [{ text: "T", type: "text" }], attrs: { level: 2 }, type: "heading" }], type: "doc" };
    expect(documentText(a)).toBe(documentText(b));
    expect(documentText(a)).toBe('{"type":"doc","content":[{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"T"}]}]}');
  });
});
