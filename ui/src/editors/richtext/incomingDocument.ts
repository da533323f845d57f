// What the editor does with a document that arrives from its host while it is
// open: its own save coming back, a change from sync or another process, or a
// stale copy while the user has unsaved typing. Pure.

export type IncomingAction =
  | "ignore" // no editor yet: it starts with the document current at its creation
  | "agreed" // same as the content (the editor's own save): forget the last local edit
  | "keep-local" // the user typed since content and store agreed: the next change overwrites it
  | "replace"; // put the incoming document in, without emitting a change

export interface IncomingFacts {
  readonly editorExists: boolean;
  /** JSON text of the editor's content and of the incoming document, in the same canonical form. */
  readonly contentText: string;
  readonly incomingText: string;
  /** The editor's content is exactly the last local edit. */
  readonly contentIsLastLocalEdit: boolean;
}

export function decideIncoming(facts: IncomingFacts): IncomingAction {
  if (!facts.editorExists) return "ignore";
  if (facts.contentText === facts.incomingText) return "agreed";
  if (facts.contentIsLastLocalEdit) return "keep-local";
  return "replace";
}
