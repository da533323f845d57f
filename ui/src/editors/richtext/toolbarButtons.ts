// The toolbar's buttons, left to right: what each toggles and when it is
// highlighted. A separator follows Strikethrough.
import { isMarkActive, isNodeActive, type Editor } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";

export interface ToolbarButton {
  readonly id: string;
  readonly label: string;
  /** SVG path data on a 24-unit grid, stroked. */
  readonly icon: string;
  readonly separatorAfter?: boolean;
  /** Null for the link command, which the editor runs itself. */
  readonly toggle: ((editor: Editor) => boolean) | null;
  readonly active: (state: EditorState) => boolean;
}

/**
 * Whether the mark or node type `name` is active in `state`, as the editing
 * component's own test answers it. At a collapsed cursor a node type is active
 * when one of the cursor's ancestors has it: reading them is constant work,
 * where the general test walks the document up to the cursor (this runs for
 * every button on every keystroke).
 */
export function isFormatActive(state: EditorState, name: string): boolean {
  const nodeType = state.schema.nodes[name];
  if (!nodeType) return isMarkActive(state, name);
  if (!state.selection.empty) return isNodeActive(state, nodeType);
  const { $from } = state.selection;
  for (let depth = $from.depth; depth > 0; depth--) {
    if ($from.node(depth).type === nodeType) return true;
  }
  return false;
}

/** The ids of the buttons highlighted in `state`, left to right. */
export function activeToolIds(state: EditorState): string[] {
  return toolbarButtons.filter((button) => button.active(state)).map((button) => button.id);
}

export const toolbarButtons: readonly ToolbarButton[] = [
  { id: "bold", label: "Bold", icon: "M7 5h6a3.5 3.5 0 0 1 0 7H7zM7 12h7a3.5 3.5 0 0 1 0 7H7z",
    toggle: (e) => e.chain().focus().toggleBold().run(), active: (s) => isFormatActive(s, "bold") },
  { id: "italic", label: "Italic", icon: "M10 5h8M6 19h8M14 5l-4 14",
    toggle: (e) => e.chain().focus().toggleItalic().run(), active: (s) => isFormatActive(s, "italic") },
  { id: "strike", label: "Strikethrough", icon: "M5 12h14M16 7a4 3 0 0 0-8 0c0 5 8 2 8 8a4 3 0 0 1-8 0", separatorAfter: true,
    toggle: (e) => e.chain().focus().toggleStrike().run(), active: (s) => isFormatActive(s, "strike") },
  { id: "link", label: "Link", icon: "M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1",
    toggle: null, active: () => false },
  { id: "blockquote", label: "Quote", icon: "M6 7h5v5H8l-2 5M14 7h5v5h-3l-2 5",
    toggle: (e) => e.chain().focus().toggleBlockquote().run(), active: (s) => isFormatActive(s, "blockquote") },
  { id: "bulletList", label: "Bullet list", icon: "M10 6h10M10 12h10M10 18h10M5 6h.01M5 12h.01M5 18h.01",
    toggle: (e) => e.chain().focus().toggleBulletList().run(), active: (s) => isFormatActive(s, "bulletList") },
  { id: "orderedList", label: "Numbered list", icon: "M10 6h10M10 12h10M10 18h10M4 5l1-1v4M4 14h2l-2 3h2",
    toggle: (e) => e.chain().focus().toggleOrderedList().run(), active: (s) => isFormatActive(s, "orderedList") },
  { id: "taskList", label: "Checklist", icon: "M4 5h4v4H4zM4 15h4v4H4zM12 7h8M12 17h8M5 17l1 1 2-3",
    toggle: (e) => e.chain().focus().toggleTaskList().run(), active: (s) => isFormatActive(s, "taskList") },
  { id: "codeBlock", label: "Code block", icon: "M9 8l-4 4 4 4M15 8l4 4-4 4",
    toggle: (e) => e.chain().focus().toggleCodeBlock().run(), active: (s) => isFormatActive(s, "codeBlock") },
];
