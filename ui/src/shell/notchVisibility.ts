// Whether the notch panel's content is shown. "notch-open" first folds the
// panel, then unfolds it one animation frame later, so the unfold plays again
// on every opening; "notch-close" folds it and cancels a pending unfold.
import { ref, type Ref } from "vue";

export interface FrameScheduler {
  request: (run: () => void) => number;
  cancel: (id: number) => void;
}

export interface NotchVisibility {
  readonly visible: Ref<boolean>;
  open(): void;
  close(): void;
  /** Cancels a pending frame; call when the shell goes away. */
  dispose(): void;
}

export function createNotchVisibility(initiallyVisible: boolean, frames: FrameScheduler): NotchVisibility {
  const visible = ref(initiallyVisible);
  let pending: number | null = null;

  const cancelPending = () => {
    if (pending !== null) frames.cancel(pending);
    pending = null;
  };

  return {
    visible,
    open() {
      visible.value = false;
      cancelPending();
      pending = frames.request(() => {
        pending = null;
        visible.value = true;
      });
    },
    close() {
      cancelPending();
      visible.value = false;
    },
    dispose: cancelPending,
  };
}
