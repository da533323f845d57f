// When the editor hands its document back for saving: 350 ms after the last
// change the user made, so a burst of typing gives one change. Also keeps the
// last local edit, which the rule for incoming documents consults.
// Pure: the timer functions are injected, so tests drive them with fake time.

export const changeDelayMs = 350;

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * `D` is the editor's document value; documents are immutable, so "the content
 * is still the last local edit" is an identity test, cheap on a long note.
 */
export class ChangeEmission<D> {
  private timer: unknown = null;
  private lastLocalEdit: D | null = null;

  constructor(
    private readonly emit: () => void,
    private readonly timers: Timers = browserTimers,
    private readonly delayMs: number = changeDelayMs,
  ) {}

  /** The user changed the document to `document`: remember it, restart the timer. */
  edited(document: D): void {
    this.lastLocalEdit = document;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.emit();
    }, this.delayMs);
  }

  /** True when `document` is the last local edit (the user has typed since content and store agreed). */
  isLastLocalEdit(document: D): boolean {
    return this.lastLocalEdit !== null && this.lastLocalEdit === document;
  }

  /** Content and store agree again (the editor's own save came back). */
  forgetLocalEdit(): void {
    this.lastLocalEdit = null;
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  /** Tear-down: a pending change is dropped, so none reaches the host afterwards. */
  cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}
