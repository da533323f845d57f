// The rich text of a text card: its initial document, trimming, its plain
// text, and when a card counts as empty. Pure: works on the JSON form.
import type { Schema } from "@tiptap/pm/model";
import { readDocument, type DocumentJson } from "../richtext";
import { cardSchema } from "./cardExtensions";

type Json = { type?: unknown; content?: unknown; text?: unknown };

export function emptyCardDocument(): DocumentJson {
  return { type: "doc", content: [{ type: "paragraph" }] };
}

function children(node: unknown): Json[] {
  const content = (node as Json | null)?.content;
  return Array.isArray(content) ? (content as Json[]) : [];
}

/** Text of every text node under `node`, concatenated. */
export function plainText(node: unknown): string {
  const own = (node as Json | null)?.text;
  if (typeof own === "string") return own;
  let text = "";
  for (const child of children(node)) text += plainText(child);
  return text;
}

function holdsChecklistItem(node: unknown): boolean {
  if ((node as Json | null)?.type === "taskItem") return true;
  return children(node).some(holdsChecklistItem);
}

// A paragraph holding nothing but white space and line breaks.
function blankParagraph(node: Json | undefined): boolean {
  if (!node || node.type !== "paragraph") return false;
  return children(node).every((child) => child.type === "hardBreak" || (child.type === "text" && /^\s*$/.test(String(child.text))));
}

/**
 * Drops a last blank paragraph that follows a block which is not a paragraph
 * (at most one goes): what an editor appends after a list is not the user's.
 */
export function trimCardDocument(document: DocumentJson): DocumentJson {
  const blocks = children(document);
  if (blocks.length > 1 && blankParagraph(blocks[blocks.length - 1]) && blocks[blocks.length - 2]?.type !== "paragraph") {
    return { ...document, content: blocks.slice(0, -1) };
  }
  return document;
}

/** The card's initial document: its `content` when it reads as a card document, else its `text` a paragraph a line. */
export function initialCardDocument(card: { text: string; content?: unknown }, schema: Schema = cardSchema()): DocumentJson {
  if (card.content !== undefined) {
    const read = readDocument(card.content, schema);
    if (read.fits) return trimCardDocument(read.json);
  }
  if (card.text !== "") {
    const content = card.text.split("\n").map((line) => (line === "" ? { type: "paragraph" } : { type: "paragraph", content: [{ type: "text", text: line }] }));
    return trimCardDocument({ type: "doc", content });
  }
  return emptyCardDocument();
}

/** The card's plain `text`: blocks joined with a line feed, trailing line feeds removed. */
export function cardText(blockText: string): string {
  return blockText.replace(/\n+$/, "");
}

/** Empty: white space only in `text` and in its content's text, and no checklist item. */
export function isEmptyCard(card: { text: string; content?: unknown }): boolean {
  if (card.text.trim() !== "") return false;
  if (card.content === undefined) return true;
  return plainText(card.content).trim() === "" && !holdsChecklistItem(card.content);
}
