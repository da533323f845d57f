// The translator's state and rules, apart from its markup: the 420 ms quiet time before a
// request, the request number that lets only the newest answer through, the limit of 5000
// UTF-16 units counted before trimming, swap, paste and copy. Timers are the page's own
// (setTimeout), so tests drive them with fake timers; every outside effect comes in `deps`.
import { reactive } from "vue";
import type { MessageKey } from "../../shell/i18n/catalogue";

export type Language = "en" | "ru";

export const maxInputLength = 5000;
export const quietTimeMs = 420;
export const copiedTimeMs = 1800;

export interface TranslatorDeps {
  /** The store's `translateText`: resolves with the translation, rejects on any failure. */
  translate(text: string, source: Language, target: Language): Promise<string>;
  signedIn(): boolean;
  /** The newest clipboard history entry's text, or undefined when the history is empty. */
  newestHistoryText(): string | undefined;
  /** The system clipboard's text (the web clipboard); rejects when it cannot be read. */
  readClipboard(): Promise<string>;
  /** Writes to the system pasteboard (the host's command, or the web clipboard outside it). */
  writeClipboard(text: string): Promise<unknown>;
}

export interface TranslatorFields {
  source: Language;
  input: string;
  translation: string;
  loading: boolean;
  /** A catalogue key, or "" for no message. */
  message: MessageKey | "";
  copied: boolean;
  /** Counts requests sent. */
  requestNumber: number;
}

export interface Translator {
  readonly fields: TranslatorFields;
  target(): Language;
  /** A change of the input (typing, paste, swap). */
  setInput(text: string): void;
  swap(): void;
  paste(): Promise<void>;
  copy(): Promise<void>;
  /** The view is discarded: timers stop and answers still to come are dropped. */
  dispose(): void;
}

export const otherLanguage = (language: Language): Language => (language === "en" ? "ru" : "en");

export function createTranslator(deps: TranslatorDeps): Translator {
  const fields = reactive<TranslatorFields>({
    source: "en",
    input: "",
    translation: "",
    loading: false,
    message: "",
    copied: false,
    requestNumber: 0,
  });
  // The request whose answer may still be shown; 0 when every request sent is stale.
  let current = 0;
  let debounce: ReturnType<typeof setTimeout> | undefined;
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  const cancelDebounce = () => {
    if (debounce !== undefined) clearTimeout(debounce);
    debounce = undefined;
  };

  async function translateNow(): Promise<void> {
    debounce = undefined;
    const text = fields.input.trim();
    if (text === "" || !deps.signedIn() || disposed) return;
    const number = ++fields.requestNumber;
    current = number;
    fields.loading = true;
    fields.message = "";
    const source = fields.source;
    let answer: string | undefined;
    let failed = false;
    try {
      answer = await deps.translate(text, source, otherLanguage(source));
    } catch {
      failed = true;
    }
    if (disposed || number !== current) return;  // stale: a later change or request owns the view
    fields.translation = failed ? "" : (answer ?? "");
    fields.message = failed ? "translator.unavailable" : "";
    fields.loading = false;
  }

  function changed(): void {
    cancelDebounce();
    fields.message = "";
    fields.copied = false;
    current = 0;
    if (fields.input.trim() === "") {
      fields.translation = "";
      fields.loading = false;
      return;
    }
    // No request will follow these two, so no spinner may wait for one.
    if (!deps.signedIn()) {
      fields.translation = "";
      fields.loading = false;
      fields.message = "translator.signIn";
      return;
    }
    if (fields.input.length > maxInputLength) {
      fields.translation = "";
      fields.loading = false;
      fields.message = "translator.tooLong";
      return;
    }
    debounce = setTimeout(() => void translateNow(), quietTimeMs);
  }

  function setInput(text: string): void {
    fields.input = text;
    changed();
  }

  return {
    fields,
    target: () => otherLanguage(fields.source),
    setInput,
    swap() {
      fields.source = otherLanguage(fields.source);
      if (fields.translation !== "") {
        fields.input = fields.translation;
        fields.translation = "";
      }
      changed();
    },
    async paste() {
      const newest = deps.newestHistoryText();
      if (newest !== undefined) {
        setInput(newest);
        return;
      }
      let text: string;
      try {
        text = await deps.readClipboard();
      } catch {
        if (!disposed) fields.message = "translator.clipboardUnavailable";
        return;
      }
      if (!disposed) setInput(text);
    },
    async copy() {
      const text = fields.translation;
      if (text === "") return;
      try {
        await deps.writeClipboard(text);
      } catch {
        if (!disposed) fields.message = "translator.clipboardUnavailable";
        return;
      }
      if (disposed) return;
      if (copiedTimer !== undefined) clearTimeout(copiedTimer);
      fields.copied = true;
      copiedTimer = setTimeout(() => {
        copiedTimer = undefined;
        fields.copied = false;
      }, copiedTimeMs);
    },
    dispose() {
      disposed = true;
      cancelDebounce();
      if (copiedTimer !== undefined) clearTimeout(copiedTimer);
      copiedTimer = undefined;
    },
  };
}
