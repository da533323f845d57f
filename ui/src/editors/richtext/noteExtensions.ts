// The editing component's configuration for a note: exactly the node and mark
// types a note document may hold, with their attributes, typing shortcuts,
// keys, links, undo history, cursors and the trailing-paragraph rule. Vue-free,
// so the document checks and tests build the same schema as the editor.
import { Extension, getSchema, nodeInputRule, wrappingInputRule, type Extensions } from "@tiptap/core";
import type { Schema } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import Blockquote from "@tiptap/extension-blockquote";
import Bold from "@tiptap/extension-bold";
import Code from "@tiptap/extension-code";
import CodeBlock from "@tiptap/extension-code-block";
import Document from "@tiptap/extension-document";
import HardBreak from "@tiptap/extension-hard-break";
import Heading from "@tiptap/extension-heading";
import HorizontalRule from "@tiptap/extension-horizontal-rule";
import Italic from "@tiptap/extension-italic";
import Link from "@tiptap/extension-link";
import { BulletList, ListItem, ListKeymap, OrderedList, TaskItem, TaskList } from "@tiptap/extension-list";
import Paragraph from "@tiptap/extension-paragraph";
import Strike from "@tiptap/extension-strike";
import Text from "@tiptap/extension-text";
import Underline from "@tiptap/extension-underline";
import { Dropcursor, Gapcursor, Placeholder, UndoRedo } from "@tiptap/extensions";
import { autolinkScheme, isAllowedAddress, shouldAutoLink } from "./linkRules";

export const placeholderText = "Start writing…";

/** Undo keeps 100 steps; edits less than 500 ms apart join one step. */
export const undoDepth = 100;
export const undoGroupMs = 500;

// "[ ] ", "[x] " or "[] " at the start of a block: a checklist item, ticked for x.
export const checklistInput = /^\s*(\[([ x])?\])\s$/;
// "---", "___ " or "*** " at the start of a block: a horizontal rule.
export const horizontalRuleInput = /^(?:---|___\s|\*\*\*\s)$/;

const ChecklistItemType = TaskItem.extend({
  addInputRules() {
    return [
      wrappingInputRule({
        find: checklistInput,
        type: this.type,
        getAttributes: (match) => ({ checked: match[match.length - 1] === "x" }),
      }),
    ];
  },
});

/** "taskItem": nested, a paragraph then any blocks; else a paragraph then paragraphs only. */
export function checklistItem(nested: boolean) {
  return ChecklistItemType.configure({ nested });
}

/** The "link" mark with the note rules: automatic linking, allowed schemes, links not opened on click. */
export function noteLink() {
  return Link.configure({
    openOnClick: false,
    autolink: true,
    linkOnPaste: true,
    defaultProtocol: autolinkScheme,
    isAllowedUri: (address) => isAllowedAddress(address),
    shouldAutoLink,
  });
}

const Rule = HorizontalRule.extend({
  addInputRules() {
    return [nodeInputRule({ find: horizontalRuleInput, type: this.type })];
  },
});

// Mod-Shift-b makes a quote. Bold also binds Mod-B (Mod-b with Caps Lock),
// which a keymap tries for Mod-Shift-b when nothing earlier took it: this
// binding must come first.
const QuoteKey = Extension.create({
  name: "quoteKey",
  priority: 1000,
  addKeyboardShortcuts() {
    return { "Mod-Shift-b": () => this.editor.commands.toggleBlockquote() };
  },
});

/** Marks a transaction that puts a document in from outside (not the user's edit). */
export const outsideContentMeta = "preventUpdate";

// After every change the user makes, a document whose last block is not a
// paragraph gets an empty one appended. A document put in from outside is left
// as it came (it gains the paragraph at the user's first edit).
const TrailingParagraph = Extension.create({
  name: "trailingParagraph",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("trailingParagraph"),
        appendTransaction: (transactions, _before, state) => {
          if (!transactions.some((tr) => tr.docChanged)) return null;
          if (transactions.some((tr) => tr.getMeta(outsideContentMeta))) return null;
          const paragraph = state.schema.nodes.paragraph!;
          if (state.doc.lastChild?.type === paragraph) return null;
          return state.tr.insert(state.doc.content.size, paragraph.create());
        },
      }),
    ];
  },
});

/** The node and mark types of a note document, with their attributes. */
function documentTypes(): Extensions {
  return [
    Document, Paragraph, Text, HardBreak,
    Heading.configure({ levels: [1, 2, 3, 4, 5, 6] }),
    Blockquote, BulletList, OrderedList, ListItem, TaskList, checklistItem(true), CodeBlock, Rule,
    Bold, Italic, Strike, Underline, Code, noteLink(),
  ];
}

/** Everything the note editor runs with. */
export function noteExtensions(): Extensions {
  return [
    ...documentTypes(),
    UndoRedo.configure({ depth: undoDepth, newGroupDelay: undoGroupMs }),
    Dropcursor, Gapcursor, ListKeymap, TrailingParagraph, QuoteKey,
    Placeholder.configure({
      // The first paragraph of an empty document only.
      placeholder: ({ editor, pos }) => (pos === 0 && editor.isEmpty ? placeholderText : ""),
    }),
  ];
}

let schema: Schema | null = null;

/** The schema of a note document (built once). */
export function noteSchema(): Schema {
  schema ??= getSchema(documentTypes());
  return schema;
}
