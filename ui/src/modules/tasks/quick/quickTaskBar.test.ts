import { describe, expect, it } from "vitest";
import { createQuickTaskBar, type QuickTaskHost } from "./quickTaskBar";

// A host that records its commands and answers each as told: refusing with a
// message, or only when `answer()` is called.
function fakeHost() {
  const commands: string[] = [];
  let pending: (() => void) | null = null;
  const host = {
    commands,
    refuse: "",
    wait: false,
    answer: () => pending?.(),
    async queueQuickTask(title: string) {
      commands.push(`queue_quick_task ${JSON.stringify(title)}`);
      if (host.refuse) throw new Error(host.refuse);
      if (host.wait) await new Promise<void>((resolve) => (pending = resolve));
      return null;
    },
    async hideQuickTask() {
      commands.push("hide_quick_task");
      if (host.refuse) throw new Error(host.refuse);
      return null;
    },
  } satisfies QuickTaskHost & Record<string, unknown>;
  return host;
}

function barWith(host: QuickTaskHost | null) {
  const frames: (() => void)[] = [];
  const focused: number[] = [];
  const bar = createQuickTaskBar({
    host,
    afterNextFrame: (run) => frames.push(run),
    focusField: () => focused.push(frames.length),
  });
  const nextFrame = () => frames.splice(0).forEach((run) => run());
  return { bar, nextFrame, focused };
}

describe("opening", () => {
  it("hides, clears and focuses at once, and shows the bar on the next frame", () => {
    const { bar, nextFrame, focused } = barWith(fakeHost());
    bar.text.value = "left over";
    bar.open();
    expect([bar.visible.value, bar.text.value, bar.submitting.value, focused.length]).toEqual([false, "", false, 1]);
    nextFrame();
    expect(bar.visible.value).toBe(true);
  });

  it("plays once for the two open events of one opening", () => {
    const { bar, nextFrame } = barWith(fakeHost());
    bar.open();
    const first = bar.visible.value;
    bar.open();
    nextFrame();
    expect([first, bar.visible.value]).toEqual([false, true]);
  });
});

describe("submitting", () => {
  it.each(["", "   ", "\t\n"])("does nothing with the blank text %j", async (text) => {
    const host = fakeHost();
    const { bar } = barWith(host);
    bar.text.value = text;
    expect(bar.canSubmit.value).toBe(false);
    await bar.submit();
    expect(host.commands).toEqual([]);
  });

  it("hands the trimmed title to the host once per opening and keeps it on show", async () => {
    const host = fakeHost();
    const { bar } = barWith(host);
    bar.open();
    bar.text.value = "  Buy milk  ";
    await bar.submit();
    await bar.submit();
    expect(host.commands).toEqual(['queue_quick_task "Buy milk"']);
    expect([bar.text.value, bar.submitting.value, bar.canSubmit.value]).toEqual(["  Buy milk  ", true, false]);

    bar.open();
    bar.text.value = "Call Anna";
    await bar.submit();
    expect(host.commands).toEqual(['queue_quick_task "Buy milk"', 'queue_quick_task "Call Anna"']);
  });

  it("blocks a second submit while the first is unanswered", async () => {
    const host = fakeHost();
    host.wait = true;
    const { bar } = barWith(host);
    bar.text.value = "One";
    const first = bar.submit();
    await bar.submit();
    host.answer();
    await first;
    expect(host.commands).toEqual(['queue_quick_task "One"']);
  });

  it("a refusal re-enables the button and keeps the title", async () => {
    const host = fakeHost();
    host.refuse = "notch window unavailable";
    const { bar } = barWith(host);
    bar.text.value = "Buy milk";
    await bar.submit();
    expect([bar.submitting.value, bar.canSubmit.value, bar.text.value]).toEqual([false, true, "Buy milk"]);
    expect(bar.lastError.value).toBe("notch window unavailable");
  });

  it("a refusal that arrives after the next opening leaves the new opening alone", async () => {
    const host = fakeHost();
    host.wait = true;
    const { bar } = barWith(host);
    bar.text.value = "Old";
    const late = bar.submit();
    bar.open();
    bar.text.value = "New";
    host.refuse = "notch window unavailable";
    host.answer();
    await late;
    expect([bar.submitting.value, bar.lastError.value]).toEqual([false, ""]);
  });
});

describe("dismissing", () => {
  it("Escape fades the bar out, asks the host to hide it and keeps the text until the next opening", async () => {
    const host = fakeHost();
    const { bar } = barWith(host);
    bar.text.value = "draft";
    await bar.dismiss();
    expect(host.commands).toEqual(["hide_quick_task"]);
    expect([bar.visible.value, bar.fading.value, bar.text.value]).toEqual([false, true, "draft"]);
    bar.open();
    expect([bar.fading.value, bar.text.value]).toEqual([false, ""]);
  });

  it("comes back when the host cannot hide it", async () => {
    const host = fakeHost();
    host.refuse = "quick-task window unavailable";
    const { bar } = barWith(host);
    await bar.dismiss();
    expect([bar.visible.value, bar.lastError.value]).toEqual([true, "quick-task window unavailable"]);
  });
});

describe("outside the desktop host", () => {
  it("shows the bar but never submits nor hides", async () => {
    const { bar, nextFrame } = barWith(null);
    bar.open();
    nextFrame();
    bar.text.value = "Buy milk";
    expect(bar.canSubmit.value).toBe(false);
    await bar.submit();
    await bar.dismiss();
    expect([bar.visible.value, bar.submitting.value]).toEqual([true, false]);
  });
});
