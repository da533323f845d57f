// The quick-task bar's state and decisions. The bar hands every title to the
// desktop host, which relays it to the notch window; the bar itself never
// touches the workspace. Each opening resets it, and it admits one submit per
// opening: after the host has taken a title the bar waits, button disabled,
// until the notch window hides it.
import { computed, ref, type ComputedRef, type Ref } from "vue";
import { asError } from "../../../bridge/channels";

/** The two host commands the bar calls. */
export interface QuickTaskHost {
  queueQuickTask(title: string): Promise<unknown>;
  hideQuickTask(): Promise<unknown>;
}

export interface QuickTaskBarDeps {
  /**
   * Null outside the desktop host (a plain browser): the bar is shown but has
   * nobody to hand a title to, so it never submits nor hides.
   */
  host: QuickTaskHost | null;
  /** Runs `run` after the screen has updated, on the next animation frame. */
  afterNextFrame(run: () => void): void;
  focusField(): void;
}

export interface QuickTaskBar {
  /** Drives the entrance animation: false, then true one frame later, on every opening. */
  readonly visible: Readonly<Ref<boolean>>;
  /** True while the bar fades out after Escape. */
  readonly fading: Readonly<Ref<boolean>>;
  readonly text: Ref<string>;
  /** A title is with the host and not yet answered, or was taken this opening. */
  readonly submitting: Readonly<Ref<boolean>>;
  readonly canSubmit: ComputedRef<boolean>;
  /**
   * The host's last refusal, for assistive technology only: the bar shows no
   * message of its own, a refused title simply stays in the field.
   */
  readonly lastError: Readonly<Ref<string>>;
  open(): void;
  submit(): Promise<void>;
  dismiss(): Promise<void>;
}

export function createQuickTaskBar(deps: QuickTaskBarDeps): QuickTaskBar {
  const visible = ref(true);
  const fading = ref(false);
  const text = ref("");
  const submitting = ref(false);
  const lastError = ref("");
  // Only the latest opening's frame may show the bar (the host sends two open events per opening).
  let opening = 0;

  const canSubmit = computed(() => deps.host !== null && !submitting.value && text.value.trim() !== "");

  return {
    visible,
    fading,
    text,
    submitting,
    canSubmit,
    lastError,
    open() {
      const current = ++opening;
      visible.value = false;
      fading.value = false;
      text.value = "";
      submitting.value = false;
      lastError.value = "";
      deps.afterNextFrame(() => {
        if (current === opening) visible.value = true;
      });
      deps.focusField();
    },
    async submit() {
      const host = deps.host;
      const title = text.value.trim();
      if (!host || title === "" || submitting.value) return;
      submitting.value = true;
      const current = opening;
      try {
        await host.queueQuickTask(title);
      } catch (reason) {
        if (current !== opening) return;
        lastError.value = asError(reason).message;
        submitting.value = false;
      }
    },
    async dismiss() {
      const host = deps.host;
      if (!host) return;
      visible.value = false;
      fading.value = true;
      try {
        await host.hideQuickTask();
      } catch (reason) {
        // Still on screen: bring the bar back rather than leave an invisible window holding the keyboard.
        lastError.value = asError(reason).message;
        fading.value = false;
        visible.value = true;
      }
    },
  };
}
