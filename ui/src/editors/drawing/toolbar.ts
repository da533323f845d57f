// The drawing toolbar's fixed parts: tools, stroke widths, the palette, and
// the card formats shown while a card is edited. Icons are SVG path data on a
// 24-unit grid, stroked.
import type { Editor } from "@tiptap/core";
import type { MessageKey } from "../../shell/i18n/catalogue";

export type Tool = "select" | "hand" | "pencil" | "eraser" | "text";

export const tools: readonly Tool[] = ["select", "hand", "pencil", "eraser", "text"];

export const strokeWidths: readonly number[] = [2, 4, 7, 12];

export const palette: readonly string[] = ["#efebe4", "#1f1e1b", "#ff7272", "#f3b562", "#65a69d", "#7196d9", "#b982d6"];

export const toolIcons: Readonly<Record<Tool, string>> = {
  select: "M6 4l12 7-5.5 1.5L10 18z",
  hand: "M8 12V6a1.5 1.5 0 0 1 3 0v5M11 11V4.5a1.5 1.5 0 0 1 3 0V11M14 11V6a1.5 1.5 0 0 1 3 0v7a6 6 0 0 1-6 6h-1a6 6 0 0 1-5-3l-2.5-4a1.5 1.5 0 0 1 2.5-1.6L8 14",
  pencil: "M4 20l4-1L19 8a2 2 0 0 0-3-3L5 16zM14 7l3 3",
  eraser: "M8 20h12M4 15l9-9a2 2 0 0 1 3 0l3 3a2 2 0 0 1 0 3l-7 7H8z",
  text: "M5 6V4h14v2M12 4v16M9 20h6",
};

export interface CardFormat {
  readonly id: string;
  readonly label: MessageKey;
  readonly icon: string;
  readonly separatorBefore?: boolean;
  readonly toggle: (editor: Editor) => unknown;
}

export const cardFormats: readonly CardFormat[] = [
  { id: "bold", label: "drawing.bold", icon: "M7 5h6a3.5 3.5 0 0 1 0 7H7zM7 12h7a3.5 3.5 0 0 1 0 7H7z",
    toggle: (e) => e.chain().focus().toggleBold().run() },
  { id: "italic", label: "drawing.italic", icon: "M10 5h8M6 19h8M14 5l-4 14",
    toggle: (e) => e.chain().focus().toggleItalic().run() },
  { id: "underline", label: "drawing.underline", icon: "M7 4v7a5 5 0 0 0 10 0V4M5 20h14",
    toggle: (e) => e.chain().focus().toggleUnderline().run() },
  { id: "strike", label: "drawing.strike", icon: "M5 12h14M16 7a4 3 0 0 0-8 0c0 5 8 2 8 8a4 3 0 0 1-8 0",
    toggle: (e) => e.chain().focus().toggleStrike().run() },
  { id: "taskList", label: "drawing.checklist", icon: "M4 5h4v4H4zM4 15h4v4H4zM12 7h8M12 17h8M5 17l1 1 2-3", separatorBefore: true,
    toggle: (e) => e.chain().focus().toggleTaskList().run() },
];

export const toolLabels: Readonly<Record<Tool, MessageKey>> = {
  select: "drawing.select",
  hand: "drawing.hand",
  pencil: "drawing.pencil",
  eraser: "drawing.eraser",
  text: "drawing.text",
};
