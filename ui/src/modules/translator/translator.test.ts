import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslator, type Language, type TranslatorDeps } from "./translator";

interface Pending {
  text: string;
  source: Language;
  target: Language;
  resolve(answer: string): void;
  reject(error: Error): void;
}

// A store whose translateText answers only when the test says so.
function harness(overrides: Partial<TranslatorDeps> = {}) {
  const requests: Pending[] = [];
  let signedIn = true;
  const deps: TranslatorDeps = {
    translate: (text, source, target) =>
      new Promise<string>((resolve, reject) => requests.push({ text, source, target, resolve, reject })),
    signedIn: () => signedIn,
    newestHistoryText: () => undefined,
    readClipboard: () => Promise.reject(new Error("denied")),
    writeClipboard: () => Promise.resolve(null),
    ...overrides,
  };
  const translator = createTranslator(deps);
  return {
    translator,
    fields: translator.fields,
    requests,
    signOut: () => (signedIn = false),
  };
}

// The request `index` sent so far; fails the test when there is none.
function answer(requests: readonly Pending[], index: number): Pending {
  const request = requests[index];
  if (!request) throw new Error(`no request ${index}: ${requests.length} sent`);
  return request;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("typing", () => {
  it("sends one request 420 ms after the last change, trimmed, from en to ru", async () => {
    const { translator, fields, requests } = harness();
    for (const text of ["d", "do", " dog "]) {
      translator.setInput(text);
      await vi.advanceTimersByTimeAsync(419);
    }
    expect(requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests.map((r) => [r.text, r.source, r.target])).toEqual([["dog", "en", "ru"]]);
    expect(fields.loading).toBe(true);
    expect(fields.requestNumber).toBe(1);

    answer(requests, 0).resolve("собака");
    await settle();
    expect(fields).toMatchObject({ translation: "собака", loading: false, message: "" });
  });

  it("shows only the newest request's answer, whatever order the answers arrive in", async () => {
    const { translator, fields, requests } = harness();
    translator.setInput("dog");
    await vi.advanceTimersByTimeAsync(420);
    translator.setInput("cat");
    await vi.advanceTimersByTimeAsync(420);
    expect(requests.map((r) => r.text)).toEqual(["dog", "cat"]);

    answer(requests, 1).resolve("кошка");
    await settle();
    answer(requests, 0).resolve("собака");
    await settle();
    expect(fields).toMatchObject({ translation: "кошка", loading: false });
  });

  it("drops an answer that arrives after a change, even before the next request is sent", async () => {
    const { translator, fields, requests } = harness();
    translator.setInput("dog");
    await vi.advanceTimersByTimeAsync(420);
    translator.setInput("dogs");
    answer(requests, 0).resolve("собака");
    await settle();
    expect(fields.translation).toBe("");
    expect(fields.loading).toBe(true);  // the next request's answer turns it off

    await vi.advanceTimersByTimeAsync(420);
    answer(requests, 1).resolve("собаки");
    await settle();
    expect(fields).toMatchObject({ translation: "собаки", loading: false, message: "" });
  });

  it("clearing the input while a request is out leaves the output empty when its answer comes", async () => {
    const { translator, fields, requests } = harness();
    translator.setInput("dog");
    await vi.advanceTimersByTimeAsync(420);
    translator.setInput("   ");
    expect(fields.loading).toBe(false);
    answer(requests, 0).resolve("собака");
    await settle();
    expect(fields).toMatchObject({ translation: "", loading: false, message: "" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(1);
  });

  it("any failure clears the translation and shows translator.unavailable", async () => {
    const { translator, fields, requests } = harness();
    translator.setInput("dog");
    await vi.advanceTimersByTimeAsync(420);
    answer(requests, 0).resolve("собака");
    await settle();
    translator.setInput("dog house");
    await vi.advanceTimersByTimeAsync(420);
    answer(requests, 1).reject(new Error("The offline dictionary has no translation for this text"));
    await settle();
    expect(fields).toMatchObject({ translation: "", loading: false, message: "translator.unavailable" });
    // The next change clears the message at once.
    translator.setInput("dog");
    expect(fields.message).toBe("");
  });

  it("refuses at once, without a request, when signed out or over 5000 units before trimming", async () => {
    const { translator, fields, requests, signOut } = harness();
    translator.setInput(`${"a".repeat(4999)} `);
    expect(fields.message).toBe("");
    translator.setInput(`${"a".repeat(4999)}  `);
    expect(fields).toMatchObject({ message: "translator.tooLong", translation: "", loading: false });
    translator.setInput("😀".repeat(2501));  // 5002 UTF-16 units
    expect(fields.message).toBe("translator.tooLong");
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(0);

    signOut();
    translator.setInput("dog");
    expect(fields).toMatchObject({ message: "translator.signIn", translation: "", loading: false });
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(0);
  });

  it("after being discarded sends nothing and shows no late answer", async () => {
    const { translator, fields, requests } = harness();
    translator.setInput("dog");
    await vi.advanceTimersByTimeAsync(420);
    translator.setInput("cat");
    translator.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(1);
    answer(requests, 0).resolve("собака");
    await settle();
    expect(fields.translation).toBe("");
  });
});

describe("swap", () => {
  it("moves a shown translation into the input, switches the languages and translates it back", async () => {
    const { translator, fields, requests } = harness();
    translator.setInput("dog");
    await vi.advanceTimersByTimeAsync(420);
    answer(requests, 0).resolve("собака");
    await settle();
    translator.swap();
    expect(fields).toMatchObject({ source: "ru", input: "собака", translation: "" });
    expect(translator.target()).toBe("en");
    await vi.advanceTimersByTimeAsync(420);
    expect(requests.map((r) => [r.text, r.source, r.target])).toEqual([
      ["dog", "en", "ru"],
      ["собака", "ru", "en"],
    ]);
  });

  it("without a translation only switches the languages, then re-translates the input", async () => {
    const { translator, fields, requests } = harness();
    translator.swap();
    expect(fields).toMatchObject({ source: "ru", input: "" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests).toHaveLength(0);

    translator.setInput("дом");
    translator.swap();  // before any answer: the input stays
    expect(fields).toMatchObject({ source: "en", input: "дом" });
    await vi.advanceTimersByTimeAsync(420);
    expect(requests.map((r) => [r.text, r.source])).toEqual([["дом", "en"]]);
  });
});

describe("paste and copy", () => {
  it("pastes the newest history entry unchanged, else the system clipboard", async () => {
    const readClipboard = vi.fn(() => Promise.resolve("from the system"));
    let newest: string | undefined = "  newest copy ";
    const { translator, fields } = harness({ newestHistoryText: () => newest, readClipboard });
    await translator.paste();
    expect(fields.input).toBe("  newest copy ");
    expect(readClipboard).not.toHaveBeenCalled();
    newest = undefined;
    await translator.paste();
    expect(fields.input).toBe("from the system");
  });

  it("a pasted text over the limit shows translator.tooLong; a failing read translator.clipboardUnavailable", async () => {
    const { translator, fields } = harness({ newestHistoryText: () => "b".repeat(5001) });
    await translator.paste();
    expect(fields.message).toBe("translator.tooLong");
    const failing = harness();
    await failing.translator.paste();
    expect(failing.fields.message).toBe("translator.clipboardUnavailable");
  });

  it("copies the translation and shows Copied for 1800 ms, restarted by a later copy", async () => {
    const written: string[] = [];
    const { translator, fields, requests } = harness({
      writeClipboard: (text) => {
        written.push(text);
        return Promise.resolve(null);
      },
    });
    await translator.copy();
    expect(written).toEqual([]);  // nothing to copy yet
    translator.setInput("dog");
    await vi.advanceTimersByTimeAsync(420);
    answer(requests, 0).resolve("собака");
    await settle();

    await translator.copy();
    expect(written).toEqual(["собака"]);
    expect(fields.copied).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    await translator.copy();
    await vi.advanceTimersByTimeAsync(1799);
    expect(fields.copied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(fields.copied).toBe(false);
  });

  it("a refused write shows translator.clipboardUnavailable", async () => {
    const { translator, fields, requests } = harness({ writeClipboard: () => Promise.reject(new Error("denied")) });
    translator.setInput("dog");
    await vi.advanceTimersByTimeAsync(420);
    answer(requests, 0).resolve("собака");
    await settle();
    await translator.copy();
    expect(fields).toMatchObject({ copied: false, message: "translator.clipboardUnavailable" });
  });
});
