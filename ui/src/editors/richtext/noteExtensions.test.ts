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

  it.each([
    ["doc", "block+"],
    ["listItem", "paragraph block*"],
    ["taskItem", "paragraph block*"],
    ["codeBlock", "text*"],
  ])("%s holds %s", (type, content) => {
    expect(schema.nodes[type]!.spec.content).toBe(content);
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
