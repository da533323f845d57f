import { Fragment } from "@tiptap/pm/model";
import { describe, expect, it } from "vitest";
import { checklistInput, horizontalRuleInput, noteSchema } from "./noteExtensions";

describe("the note schema", () => {
  const schema = noteSchema();

  it("holds exactly the node and mark types of a note", () => {
    expect(Object.keys(schema.nodes).sort()).toEqual([
      "blockquote", "bulletList", "codeBlock", "doc", "hardBreak", "heading", "horizontalRule",
      "listItem", "orderedList", "paragraph", "taskItem", "taskList", "text",
    ]);
    expect(Object.keys(schema.marks).sort()).toEqual(["bold", "code", "italic", "link", "strike", "underline"]);
  });

  it.each([
    ["heading", { level: 1 }],
    ["orderedList", { start: 1, type: null }],
    ["taskItem", { checked: false }],
    ["codeBlock", { language: null }],
    ["paragraph", {}],
    ["listItem", {}],
    ["taskList", {}],
    ["blockquote", {}],
  ])("%s has the attributes %j", (type, defaults) => {
    expect(schema.nodes[type]!.create().attrs).toEqual(defaults);
  });

  it("link has its attributes with their defaults", () => {
    expect(schema.marks.link!.create({ href: "x" }).attrs).toEqual({
      href: "x", target: "_blank", rel: "noopener noreferrer nofollow", class: null, title: null,
    });
  });

  // Content rules, shown by what each node takes and refuses.
  const node = (type: string, ...content: ReturnType<typeof schema.node>[]) => schema.node(type, null, content);
  const paragraph = () => node("paragraph");
  const list = () => node("bulletList", node("listItem", paragraph()));
  it.each([
    ["doc: one or more blocks", "doc", [paragraph()], []],
    ["doc: blocks only", "doc", [paragraph(), list()], [schema.text("x")]],
    ["listItem: a paragraph, then any blocks", "listItem", [paragraph(), list()], [list()]],
    ["taskItem: a paragraph, then any blocks", "taskItem", [paragraph(), list()], [list(), paragraph()]],
    ["codeBlock: text only", "codeBlock", [schema.text("x")], [node("hardBreak")]],
  ])("%s", (_name, type, taken, refused) => {
    const nodeType = schema.nodes[type]!;
    expect(nodeType.validContent(Fragment.from(taken))).toBe(true);
    expect(nodeType.validContent(Fragment.from(refused))).toBe(false);
  });

  it("inline code shares its text with no other mark", () => {
    const code = schema.marks.code!.create();
    expect(code.addToSet([schema.marks.bold!.create()])).toEqual([code]);
  });
});

describe("typing shortcuts changed from the editing component's own", () => {
  it.each([
    ["[ ] ", true],
    ["[x] ", true],
    ["[] ", true],
    ["[(] ", false],
    ["[X] ", false],
    ["[ ]", false],
  ])("checklist %j → %s", (typed, matches) => {
    expect(checklistInput.test(typed)).toBe(matches);
  });

  it.each([
    ["---", true],
    ["___ ", true],
    ["*** ", true],
    ["—-", false],
    ["___", false],
    ["***", false],
    ["----", false],
  ])("horizontal rule %j → %s", (typed, matches) => {
    expect(horizontalRuleInput.test(typed)).toBe(matches);
  });
});
