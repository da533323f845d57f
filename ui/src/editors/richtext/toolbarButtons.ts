// The toolbar's buttons, left to right: what each toggles and when it is
// highlighted. A separator follows Strikethrough.
import type { Editor } from "@tiptap/core";

export interface ToolbarButton {
  readonly id: string;
  readonly label: string;
  /** SVG path data on a 24-unit grid, stroked. */
  readonly icon: string;
  readonly separatorAfter?: boolean;
  /** Null for the link command, which the editor runs itself. */
  readonly toggle: ((editor: Editor) => boolean) | null;
  readonly active: (editor: Editor) => boolean;
}

export const toolbarButtons: readonly ToolbarButton[] = [
  { id: "bold", label: "Bold", icon: "M7 5h6a3.5 3.5 0 0 1 0 7H7zM7 12h7a3.5 3.5 0 0 1 0 7H7z",
    toggle: (e) => e.chain().focus().toggleBold().run(), active: (e) => e.isActive("bold") },
  { id: "italic", label: "Italic", icon: "M10 5h8M6 19h8M14 5l-4 14",
    toggle: (e) => e.chain().focus().toggleItalic().run(), active: (e) => e.isActive("italic") },
  { id: "strike", label: "Strikethrough", icon: "M5 12h14M16 7a4 3 0 0 0-8 0c0 5 8 2 8 8a4 3 0 0 1-8 0", separatorAfter: true,
    toggle: (e) => e.chain().focus().toggleStrike().run(), active: (e) => e.isActive("strike") },
  { id: "link", label: "Link", icon: "M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1",
    toggle: null, active: () => false },
  { id: "blockquote", label: "Quote", icon: "M6 7h5v5H8l-2 5M14 7h5v5h-3l-2 5",
    toggle: (e) => e.chain().focus().toggleBlockquote().run(), active: (e) => e.isActive("blockquote") },
  { id: "bulletList", label: "Bullet list", icon: "M10 6h10M10 12h10M10 18h10M5 6h.01M5 12h.01M5 18h.01",
    toggle: (e) => e.chain().focus().toggleBulletList().run(), active: (e) => e.isActive("bulletList") },
  { id: "orderedList", label: "Numbered list", icon: "M10 6h10M10 12h10M10 18h10M4 5l1-1v4M4 14h2l-2 3h2",
    toggle: (e) => e.chain().focus().toggleOrderedList().run(), active: (e) => e.isActive("orderedList") },
  { id: "taskList", label: "Checklist", icon: "M4 5h4v4H4zM4 15h4v4H4zM12 7h8M12 17h8M5 17l1 1 2-3",
    toggle: (e) => e.chain().focus().toggleTaskList().run(), active: (e) => e.isActive("taskList") },
  { id: "codeBlock", label: "Code block", icon: "M9 8l-4 4 4 4M15 8l4 4-4 4",
    toggle: (e) => e.chain().focus().toggleCodeBlock().run(), active: (e) => e.isActive("codeBlock") },
];
