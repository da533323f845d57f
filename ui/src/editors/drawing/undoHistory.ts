// The board's undo and redo stacks of snapshots. Pushing keeps the last 20
// and empties redo; undo and redo exchange the current state with the top of
// one stack, pushing it onto the other. Pure.

export const undoLimit = 20;

export class UndoHistory<S> {
  private undos: S[] = [];
  private redos: S[] = [];

  constructor(private readonly limit = undoLimit) {}

  push(snapshot: S): void {
    this.undos.push(snapshot);
    if (this.undos.length > this.limit) this.undos.splice(0, this.undos.length - this.limit);
    this.redos = [];
  }

  /** Drops the last snapshot pushed (a gesture that changed nothing). */
  dropLast(): void {
    this.undos.pop();
  }

  /** The state to restore, with `current` kept for redo; null when there is nothing to undo. */
  undo(current: S): S | null {
    const snapshot = this.undos.pop();
    if (snapshot === undefined) return null;
    this.redos.push(current);
    return snapshot;
  }

  redo(current: S): S | null {
    const snapshot = this.redos.pop();
    if (snapshot === undefined) return null;
    this.undos.push(current);
    return snapshot;
  }

  clear(): void {
    this.undos = [];
    this.redos = [];
  }

  get canUndo(): boolean {
    return this.undos.length > 0;
  }

  get canRedo(): boolean {
    return this.redos.length > 0;
  }

  get undoDepth(): number {
    return this.undos.length;
  }
}
