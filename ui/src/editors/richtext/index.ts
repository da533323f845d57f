// The rich-text note editor: `RichTextEditor`, which edits a note's ProseMirror
// JSON document (built on TipTap) and reports each changed document, and the
// node and mark types a note document may hold. The drawing editor's text
// cards use the same format with fewer types, from here.
export { default as RichTextEditor } from "./RichTextEditor.vue";
export { emptyDocument, readDocument, type DocumentJson } from "./documentShape";
export { noteExtensions, noteSchema } from "./noteExtensions";
export { checklistItem, noteLink, outsideContentMeta, undoDepth, undoGroupMs } from "./noteExtensions";
export { undoRedoKey } from "./undoKeys";
