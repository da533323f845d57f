import { isMarkActive, isNodeActive } from "@tiptap/core";
import { Node as DocumentNode } from "@tiptap/pm/model";
import { EditorState, Selection, TextSelection } from "@tiptap/pm/state";
import { GapCursor } from "@tiptap/pm/gapcursor";
import { describe, expect, it } from "vitest";
import { noteSchema } from "./noteExtensions";
import { activeToolIds, isFormatActive, toolbarButtons } from "./toolbarButtons";

const schema = noteSchema();
const p = (...content: unknown[]) => (content.length ? { type: "paragraph", content } : { type: "paragraph" });
const t = (text: string, ...marks: string[]) => (marks.length ? { type: "text", text, marks: marks.map((type) => ({ type })) } : { type: "text", text });
const item = (type: string, ...content: unknown[]) => ({ type, content });

// Every kind of block the toolbar highlights, nested and side by side, with marked text.
const document = DocumentNode.fromJSON(schema, {
  type: "doc",
  content: [
    p(t("plain "), t("bold", "bold"), t(" "), t("both", "bold", "italic"), t(" gone", "strike")),
    item("blockquote", p(t("quoted")), item("bulletList", item("listItem", p(t("in a quote"))))),
    item("bulletList", item("listItem", p(t("one")), item("orderedList", item("listItem", p(t("nested")))))),
    item("taskList", { type: "taskItem", attrs: { checked: true }, content: [p(t("done")), item("taskList", { type: "taskItem", content: [p(t("inner"))] })] }),
    { type: "codeBlock", content: [t("let x = 1;")] },
    { type: "horizontalRule" },
    p(),
  ],
});

const formats = ["bold", "italic", "strike", "blockquote", "bulletList", "orderedList", "taskList", "codeBlock"];

function expected(state: EditorState, name: string): boolean {
  return schema.nodes[name] ? isNodeActive(state, name) : isMarkActive(state, name);
}

function selections(): Selection[] {
  const all: Selection[] = [];
  for (let pos = 0; pos <= document.content.size; pos++) {
    const $pos = document.resolve(pos);
    if ($pos.parent.inlineContent) all.push(TextSelection.create(document, pos));
    // Between blocks: where a gap cursor stands.
    else all.push(new GapCursor($pos));
  }
  const texts = all.filter((selection) => selection instanceof TextSelection).map((selection) => selection.from);
  for (let i = 0; i < texts.length; i += 3) {
    for (let j = i + 1; j < texts.length; j += 7) all.push(TextSelection.create(document, texts[i]!, texts[j]!));
  }
  return all;
}

describe("toolbar highlights", () => {
  it("agree with the editing component's own test at every cursor and over ranges", () => {
    const cases = selections();
    expect(cases.filter((selection) => selection.empty).length).toBeGreaterThan(50);
    const seen = new Set<string>();
    for (const selection of cases) {
      const state = EditorState.create({ doc: document, selection });
      for (const name of formats) {
        const want = expected(state, name);
        if (want) seen.add(name);
        expect([selection.from, selection.to, name, isFormatActive(state, name)]).toEqual([selection.from, selection.to, name, want]);
      }
    }
    // The document exercises every highlight.
    expect([...seen].sort()).toEqual([...formats].sort());
  });

  it("follow stored marks at a collapsed cursor", () => {
    const state = EditorState.create({ doc: document, selection: TextSelection.create(document, 3) });
    const withBold = state.apply(state.tr.addStoredMark(schema.marks.bold!.create()));
    expect(activeToolIds(state)).toEqual([]);
    expect(activeToolIds(withBold)).toEqual(["bold"]);
  });

  it("list the highlighted buttons left to right, never the link button", () => {
    let found = -1;
    document.descendants((node, pos) => {
      if (found < 0 && node.isText && node.text === "inner") found = pos + 1;
    });
    const state = EditorState.create({ doc: document, selection: TextSelection.create(document, found) });
    expect(activeToolIds(state)).toEqual(["taskList"]);
    const everything = state.apply(state.tr.setSelection(TextSelection.create(document, 1, document.content.size - 1)));
    expect(activeToolIds(everything)).not.toContain("link");
    expect(toolbarButtons.map((button) => button.id)).toContain("link");
  });
});
