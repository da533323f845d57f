// The editing component's configuration for a text card: the card subset of
// the note types (paragraphs, line breaks, bullet, numbered and checklists
// with checklist items holding paragraphs only; bold, italic, underline,
// strike, link), the note's link rules and undo history, and no trailing
// paragraph. Vue-free, so the card document checks build the same schema.
import { Extension, getSchema, type Extensions } from "@tiptap/core";
import type { Node as ProseMirrorNode, Schema } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection } from "@tiptap/pm/state";
import Bold from "@tiptap/extension-bold";
import Document from "@tiptap/extension-document";
import HardBreak from "@tiptap/extension-hard-break";
import Italic from "@tiptap/extension-italic";
import { BulletList, ListItem, ListKeymap, OrderedList, TaskList } from "@tiptap/extension-list";
import Paragraph from "@tiptap/extension-paragraph";
import Strike from "@tiptap/extension-strike";
import Text from "@tiptap/extension-text";
import Underline from "@tiptap/extension-underline";
import { Placeholder, UndoRedo } from "@tiptap/extensions";
import { checklistItem, noteLink, outsideContentMeta, undoDepth, undoGroupMs } from "../richtext";

/** Asked when a box is ticked in a card that is not editable; true keeps the tick. */
export type ReadOnlyTick = (node: ProseMirrorNode, checked: boolean) => boolean;

function cardTypes(onReadOnlyChecked?: ReadOnlyTick): Extensions {
  return [
    Document, Paragraph, Text, HardBreak,
    BulletList, OrderedList, ListItem, TaskList,
    onReadOnlyChecked ? checklistItem(false).configure({ onReadOnlyChecked }) : checklistItem(false),
    Bold, Italic, Underline, Strike, noteLink(),
  ];
}

// An empty paragraph after a last block that is not a paragraph, with the
// cursor before it, is what the component leaves after leaving a list: the
// card never keeps one, and the cursor goes to the end of the block before it.
const NoTrailingParagraph = Extension.create({
  name: "noTrailingParagraph",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("noTrailingParagraph"),
        appendTransaction: (transactions, _before, state) => {
          if (!transactions.some((tr) => tr.docChanged)) return null;
          if (transactions.some((tr) => tr.getMeta(outsideContentMeta))) return null;
          const doc = state.doc;
          if (doc.childCount < 2) return null;
          const last = doc.lastChild!;
          const previous = doc.child(doc.childCount - 2);
          const paragraph = state.schema.nodes.paragraph!;
          if (last.type !== paragraph || last.content.size !== 0 || previous.type === paragraph) return null;
          const lastStart = doc.content.size - last.nodeSize;
          if (state.selection.from >= lastStart) return null;
          const tr = state.tr.delete(lastStart, doc.content.size);
          return tr.setSelection(TextSelection.near(tr.doc.resolve(tr.doc.content.size), -1));
        },
      }),
    ];
  },
});

/** Everything a card's text editor runs with. */
export function cardExtensions(placeholder: string, onReadOnlyChecked?: ReadOnlyTick): Extensions {
  return [
    ...cardTypes(onReadOnlyChecked),
    UndoRedo.configure({ depth: undoDepth, newGroupDelay: undoGroupMs }),
    ListKeymap, NoTrailingParagraph,
    Placeholder.configure({ placeholder: ({ editor, pos }) => (pos === 0 && editor.isEmpty ? placeholder : "") }),
  ];
}

let schema: Schema | null = null;

/** The schema of a card document (built once). */
export function cardSchema(): Schema {
  schema ??= getSchema(cardTypes());
  return schema;
}
