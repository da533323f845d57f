// What the drawing editor does with a document its host hands it while it is
// open: nothing while a gesture holds the board, forget the last emitted
// document when the input is the editor's own save coming back or already what
// it shows, else load it in place of the drawing. Pure.

export type IncomingDrawingAction =
  | "busy" // a gesture is under way: the input is not taken
  | "own-save" // equals the last emitted document
  | "agreed" // equals the current state
  | "load"; // a different drawing: load it, empty undo and redo

export interface IncomingDrawingFacts {
  readonly gestureActive: boolean;
  /** Normalised JSON text of the input (strokes without ids left without). */
  readonly incomingText: string;
  readonly lastEmittedText: string | null;
  readonly currentText: string;
}

export function decideIncomingDrawing(facts: IncomingDrawingFacts): IncomingDrawingAction {
  if (facts.gestureActive) return "busy";
  if (facts.lastEmittedText !== null && facts.incomingText === facts.lastEmittedText) return "own-save";
  if (facts.incomingText === facts.currentText) return "agreed";
  return "load";
}
