// The drawing note editor: `DrawingEditor` (strokes, eraser, selection,
// panning, text cards, undo), which edits a drawing document
// ({ type: "drawing", version: 2, strokes, texts }) and reports each changed
// document, and the reading of that format, version 1 included.
export { default as DrawingEditor } from "./DrawingEditor.vue";
export { emptyDrawing, loadDrawing, type DrawingDocument } from "./drawingFormat";
