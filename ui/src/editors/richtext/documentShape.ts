// The stored form of a note document: checking a value against the note
// schema and writing it in canonical JSON (every attribute with its default,
// `content` and `marks` only when not empty). Pure: no editor, no DOM.
import { Node as DocumentNode, type Schema } from "@tiptap/pm/model";
import { noteSchema } from "./noteExtensions";

export type DocumentJson = { readonly type: string; readonly [member: string]: unknown };

export function emptyDocument(): DocumentJson {
  return { type: "doc", content: [{ type: "paragraph" }] };
}

type Check = (value: unknown) => boolean;
const text: Check = (v) => typeof v === "string";
const textOrNull: Check = (v) => v === null || typeof v === "string";

// Attributes a value may carry, by type; an attribute left out takes its default.
const attributeChecks: Readonly<Record<string, Readonly<Record<string, Check>>>> = {
  heading: { level: (v) => Number.isInteger(v) && (v as number) >= 1 && (v as number) <= 6 },
  orderedList: { start: (v) => typeof v === "number" && Number.isFinite(v), type: textOrNull },
  taskItem: { checked: (v) => typeof v === "boolean" },
  codeBlock: { language: textOrNull },
  link: { href: text, target: textOrNull, rel: textOrNull, class: textOrNull, title: textOrNull },
};

const nodeMembers = new Set(["type", "attrs", "content", "marks", "text"]);
const markMembers = new Set(["type", "attrs"]);

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function attributesFit(type: string, attrs: unknown): boolean {
  if (attrs === undefined) return true;
  if (!isObject(attrs)) return false;
  const checks = attributeChecks[type] ?? {};
  return Object.entries(attrs).every(([name, value]) => checks[name]?.(value) ?? false);
}

function markFits(schema: Schema, mark: unknown): boolean {
  if (!isObject(mark) || typeof mark.type !== "string" || !schema.marks[mark.type]) return false;
  if (Object.keys(mark).some((member) => !markMembers.has(member))) return false;
  if (mark.type === "link" && !(isObject(mark.attrs) && typeof mark.attrs.href === "string")) return false;
  return attributesFit(mark.type, mark.attrs);
}

// The members ProseMirror's own reading would pass over or fill in: unknown
// members and attributes, attribute values of the wrong kind, text outside text nodes.
function shapeFits(schema: Schema, node: unknown): boolean {
  if (!isObject(node) || typeof node.type !== "string" || !schema.nodes[node.type]) return false;
  if (Object.keys(node).some((member) => !nodeMembers.has(member))) return false;
  if (!attributesFit(node.type, node.attrs)) return false;
  if (node.type === "text") {
    if (typeof node.text !== "string" || node.text === "" || node.content !== undefined) return false;
    return node.marks === undefined || (Array.isArray(node.marks) && node.marks.every((mark) => markFits(schema, mark)));
  }
  if (node.text !== undefined || node.marks !== undefined) return false;
  if (node.content === undefined) return true;
  return Array.isArray(node.content) && node.content.every((child) => shapeFits(schema, child));
}

/**
 * Reads `value` as a note document. When it fits the schema (types, members,
 * attributes, content rules, marks) the result is its canonical JSON and `fits`
 * is true; otherwise the result is the empty document and `fits` is false.
 */
export function readDocument(value: unknown, schema: Schema = noteSchema()): { json: DocumentJson; fits: boolean } {
  if (!isObject(value) || value.type !== "doc" || !shapeFits(schema, value)) return { json: emptyDocument(), fits: false };
  try {
    const node = DocumentNode.fromJSON(schema, value);
    node.check();
    return { json: node.toJSON() as DocumentJson, fits: true };
  } catch {
    // Content rules or mark sets the schema does not allow.
    return { json: emptyDocument(), fits: false };
  }
}

/** Canonical JSON text of a value read as a note document (the empty document's when it does not fit). */
export function documentText(value: unknown): string {
  return JSON.stringify(readDocument(value).json);
}
