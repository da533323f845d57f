// The "Copied" badge of a list row: shows on one row at a time for a fixed
// time; a later copy moves it and restarts the time. The view stops it when it
// is discarded.
import { readonly, ref, type Ref } from "vue";

export interface CopiedBadge {
  /** The id of the row that shows the badge, or null. */
  readonly shownId: Readonly<Ref<string | null>>;
  show(id: string): void;
  /** Hides the badge when it shows on `id`. */
  hide(id: string): void;
  stop(): void;
}

export function createCopiedBadge(durationMs: number): CopiedBadge {
  const shownId = ref<string | null>(null);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const clear = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  return {
    shownId: readonly(shownId),
    show(id) {
      clear();
      shownId.value = id;
      timer = setTimeout(() => {
        timer = undefined;
        shownId.value = null;
      }, durationMs);
    },
    hide(id) {
      if (shownId.value !== id) return;
      clear();
      shownId.value = null;
    },
    stop: clear,
  };
}
