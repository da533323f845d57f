// The rich-text note editor in a real browser against `wendrix serve`, checked
// through the stored document (`wendrix state`): one save per burst of typing,
// the typing shortcuts, the link command's answers, documents changed by another
// process while the user is idle or typing, a document that does not fit, undo
// caught on the editor area, and a paste too long to take.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const emptyDoc = { type: "doc", content: [{ type: "paragraph" }] };
const linkAttrs = (href) => ({ href, target: "_blank", rel: "noopener noreferrer nofollow", class: null, title: null });
const text = (value, marks) => (marks ? { type: "text", text: value, marks } : { type: "text", text: value });
const para = (...content) => (content.length ? { type: "paragraph", content } : { type: "paragraph" });

const editorBody = (page) => page.locator(".rich-text-editor .ProseMirror");

// A workspace whose open note is the seeded welcome note; returns it with the note's id.
async function openEditor(t, options = {}) {
  const ws = await useWorkspace(t, options);
  await editorBody(ws.page).waitFor();
  const { selectedNoteId } = await ws.apiState();
  assert.ok(selectedNoteId, "a note is open");
  return { ws, page: ws.page, id: selectedNoteId };
}

const storedDocument = async (ws, id) => (await ws.state()).notes.find((note) => note.id === id).document;

// The saves of the note (updateNote calls) the pages of `source` (a page or a
// browser context) send from now on.
function countSaves(source) {
  const saves = [];
  source.on("request", (request) => {
    if (request.method() === "POST" && new URL(request.url()).pathname === "/api/call/updateNote") saves.push(request.postDataJSON());
  });
  return saves;
}

// Like openEditor, with the page watched from its first request: `saves` (countSaves)
// and `stateEvents()`, the data of every state change event the page received.
// `clock`: the page's timers run on Playwright's clock (time flows, and can jump).
async function openWatchedEditor(t, options = {}, { clock = false } = {}) {
  const ws = await useWorkspace(t, { ...options, open: false });
  const saves = countSaves(ws.context);
  if (clock) await ws.context.clock.install();
  await ws.context.addInitScript(() => {
    window.__stateEvents = [];
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("change", (event) => window.__stateEvents.push(event.data));
      }
    };
  });
  const page = await ws.openPage("/");
  ws.page = page;
  await editorBody(page).waitFor();
  const { selectedNoteId } = await ws.apiState();
  assert.ok(selectedNoteId, "a note is open");
  return { ws, page, id: selectedNoteId, saves, stateEvents: () => page.evaluate(() => window.__stateEvents) };
}

// Puts `document` in from another process while the page is idle, and waits
// until the editor shows it.
async function replaceFromOutside(ws, page, id, document, shownText) {
  await ws.call("updateNote", { id, title: "Welcome to Wendrix", document });
  // A checklist item's text follows its checkbox's label.
  await eventually(async () => {
    const shown = await editorBody(page).textContent();
    assert.ok(shownText === "" ? shown === "" : shown.endsWith(shownText), `shown: ${JSON.stringify(shown)}`);
  });
}

test("typing abc quickly saves one change holding that paragraph, 350 ms after the last key", async (t) => {
  const { ws, page, id } = await openEditor(t);
  const saves = countSaves(page);
  // Key times as the page saw them: on a loaded machine a key may reach the page more than
  // 350 ms after the one before, and then it rightly starts a burst of its own.
  await page.evaluate(() => {
    window.__keyTimes = [];
    document.addEventListener("keydown", () => window.__keyTimes.push(performance.now()), true);
  });
  await editorBody(page).click();
  await page.keyboard.type("abc", { delay: 30 });
  const abc = { type: "doc", content: [para(text("abc"))] };
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), abc));
  // A later burst's save is the sign that the first burst has nothing more to send.
  await page.keyboard.type("d");
  const abcd = { type: "doc", content: [para(text("abcd"))] };
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), abcd));
  await eventually(() => assert.deepEqual(saves.at(-1)?.document, abcd));

  const keyTimes = await page.evaluate(() => window.__keyTimes);
  const gaps = keyTimes.slice(1).map((time, i) => time - keyTimes[i]);
  const bursts = 1 + gaps.filter((gap) => gap >= 350).length;
  assert.equal(saves.at(-2)?.document && JSON.stringify(saves.at(-2).document), JSON.stringify(abc), "the burst saved abc");
  if (gaps.slice(0, 2).some((gap) => gap > 250 && gap < 450)) {
    t.diagnostic(`keys too close to the 350 ms limit to count saves: ${gaps.map(Math.round)}`);
    return;
  }
  assert.equal(saves.length, bursts, `one save per burst (key gaps ${gaps.map(Math.round)} ms)`);
});

// Each typing shortcut typed into an empty note, and the first block it stores.
const inputRules = [
  ["# T", { type: "heading", attrs: { level: 1 }, content: [text("T")] }],
  ["### T", { type: "heading", attrs: { level: 3 }, content: [text("T")] }],
  ["###### T", { type: "heading", attrs: { level: 6 }, content: [text("T")] }],
  ["> q", { type: "blockquote", content: [para(text("q"))] }],
  ["- a", { type: "bulletList", content: [{ type: "listItem", content: [para(text("a"))] }] }],
  ["+ a", { type: "bulletList", content: [{ type: "listItem", content: [para(text("a"))] }] }],
  ["* a", { type: "bulletList", content: [{ type: "listItem", content: [para(text("a"))] }] }],
  ["3. a", { type: "orderedList", attrs: { start: 3, type: null }, content: [{ type: "listItem", content: [para(text("a"))] }] }],
  ["[ ] a", { type: "taskList", content: [{ type: "taskItem", attrs: { checked: false }, content: [para(text("a"))] }] }],
  ["[x] a", { type: "taskList", content: [{ type: "taskItem", attrs: { checked: true }, content: [para(text("a"))] }] }],
  ["[] a", { type: "taskList", content: [{ type: "taskItem", attrs: { checked: false }, content: [para(text("a"))] }] }],
  ["```js x", { type: "codeBlock", attrs: { language: "js" }, content: [text("x")] }],
  ["```\nx", { type: "codeBlock", attrs: { language: null }, content: [text("x")] }],
  ["~~~py\nx", { type: "codeBlock", attrs: { language: "py" }, content: [text("x")] }],
  ["---", { type: "horizontalRule" }],
  ["___ ", { type: "horizontalRule" }],
  ["*** ", { type: "horizontalRule" }],
  ["**b**", para(text("b", [{ type: "bold" }]))],
  ["__b__", para(text("b", [{ type: "bold" }]))],
  ["*i*", para(text("i", [{ type: "italic" }]))],
  ["_i_", para(text("i", [{ type: "italic" }]))],
  ["~~s~~", para(text("s", [{ type: "strike" }]))],
  ["`c`", para(text("c", [{ type: "code" }]))],
  // Not shortcuts: stay text.
  ["[(] a", para(text("[(] a"))],
  ["####### T", para(text("####### T"))],
];

test("each typing shortcut stores its node", async (t) => {
  const { ws, page, id } = await openEditor(t);
  const failures = [];
  for (const [typed, firstBlock] of inputRules) {
    await replaceFromOutside(ws, page, id, { type: "doc", content: [para(text("reset"))] }, "reset");
    await replaceFromOutside(ws, page, id, emptyDoc, "");
    await editorBody(page).click();
    for (const part of typed.split(/(\n)/)) {
      if (part === "\n") await page.keyboard.press("Enter");
      else if (part) await page.keyboard.type(part, { delay: 15 });
    }
    try {
      await eventually(async () => {
        const stored = await storedDocument(ws, id);
        assert.deepEqual(stored.content[0], firstBlock);
        assert.equal(stored.content.at(-1).type, "paragraph", "the document ends with a paragraph");
      }, { timeoutMs: 4000 });
    } catch (error) {
      failures.push(`${JSON.stringify(typed)}: ${error.message}`);
    }
  }
  assert.deepEqual(failures, []);
});

// Runs `cases` one after another in one note: each starts from `start` (put in
// from another process), does its `steps` and must store a document for which
// `expect(stored)` holds. Returns the failures, so one run reports them all.
async function runCases(ws, page, id, cases) {
  const failures = [];
  for (const { name, start = emptyDoc, shown = "", steps, expect } of cases) {
    await replaceFromOutside(ws, page, id, { type: "doc", content: [para(text("reset"))] }, "reset");
    await replaceFromOutside(ws, page, id, start, shown);
    await editorBody(page).click();
    await page.keyboard.press("Control+End");
    await steps(page);
    try {
      await eventually(async () => expect(await storedDocument(ws, id)), { timeoutMs: 4000 });
    } catch (error) {
      failures.push(`${name}: ${error.message}`);
    }
  }
  return failures;
}

const typeText = (value) => (page) => page.keyboard.type(value, { delay: 15 });
const firstBlockIs = (block) => (stored) => assert.deepEqual(stored.content[0], block);
const tool = (page, id) => page.locator(`.rich-text-toolbar [data-tool="${id}"]`);

test("toolbar buttons act on the selection and are highlighted while their format is at the cursor", async (t) => {
  const { ws, page, id } = await openEditor(t);
  const toolbarCases = [
    ["bold", para(text("t", [{ type: "bold" }]))],
    ["italic", para(text("t", [{ type: "italic" }]))],
    ["strike", para(text("t", [{ type: "strike" }]))],
    ["blockquote", { type: "blockquote", content: [para(text("t"))] }],
    ["bulletList", { type: "bulletList", content: [{ type: "listItem", content: [para(text("t"))] }] }],
    ["orderedList", { type: "orderedList", attrs: { start: 1, type: null }, content: [{ type: "listItem", content: [para(text("t"))] }] }],
    ["taskList", { type: "taskList", content: [{ type: "taskItem", attrs: { checked: false }, content: [para(text("t"))] }] }],
    ["codeBlock", { type: "codeBlock", attrs: { language: null }, content: [text("t")] }],
  ];
  const failures = await runCases(ws, page, id, toolbarCases.map(([button, block]) => ({
    name: button,
    steps: async () => {
      await page.keyboard.type("t");
      await page.keyboard.press("Shift+Home");
      assert.equal(await tool(page, button).getAttribute("class"), "rich-text-tool", `${button} lit before`);
      await tool(page, button).click();
      assert.ok(await editorBody(page).evaluate((body) => body.contains(document.activeElement)), "the text has the focus");
    },
    expect: async (stored) => {
      assert.deepEqual(stored.content[0], block);
      assert.match(await tool(page, button).getAttribute("class"), /\bactive\b/);
    },
  })));
  assert.deepEqual(failures, []);
  assert.equal(await tool(page, "link").getAttribute("class"), "rich-text-tool", "Link is never highlighted");
});

test("keys of the keyboard table, automatic links, paste linking and the trailing paragraph", async (t) => {
  const { ws, page, id } = await openEditor(t);
  const press = (...keys) => async () => {
    for (const key of keys) await page.keyboard.press(key);
  };
  const then = (...steps) => async (p) => {
    for (const step of steps) await step(p);
  };
  const paste = (plain) => (p) =>
    p.evaluate((value) => {
      const data = new DataTransfer();
      data.setData("text/plain", value);
      document.activeElement.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, plain);
  const link = (href) => [{ type: "link", attrs: linkAttrs(href) }];
  const checklistLast = { type: "doc", content: [{ type: "taskList", content: [{ type: "taskItem", attrs: { checked: false }, content: [para(text("item"))] }] }] };
  const cases = [
    { name: "Mod-Alt-2", steps: then(typeText("h"), press("Control+Alt+2")), expect: firstBlockIs({ type: "heading", attrs: { level: 2 }, content: [text("h")] }) },
    { name: "Mod-Alt-0", start: { type: "doc", content: [{ type: "heading", attrs: { level: 1 }, content: [text("h")] }] }, shown: "h",
      steps: press("Control+Alt+0"), expect: firstBlockIs(para(text("h"))) },
    // Chromium keeps Control+Shift+B for itself (bookmarks): the event the key would give.
    { name: "Mod-Shift-b", steps: then(typeText("q"), (p) => p.evaluate(() => document.activeElement.dispatchEvent(
      new KeyboardEvent("keydown", { key: "b", code: "KeyB", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true })))), expect: firstBlockIs({ type: "blockquote", content: [para(text("q"))] }) },
    { name: "Mod-Shift-8", steps: then(typeText("a"), press("Control+Shift+8")), expect: firstBlockIs({ type: "bulletList", content: [{ type: "listItem", content: [para(text("a"))] }] }) },
    { name: "Mod-Shift-7", steps: then(typeText("a"), press("Control+Shift+7")), expect: firstBlockIs({ type: "orderedList", attrs: { start: 1, type: null }, content: [{ type: "listItem", content: [para(text("a"))] }] }) },
    { name: "Mod-Shift-9", steps: then(typeText("a"), press("Control+Shift+9")), expect: firstBlockIs({ type: "taskList", content: [{ type: "taskItem", attrs: { checked: false }, content: [para(text("a"))] }] }) },
    { name: "Mod-Alt-c", steps: then(typeText("a"), press("Control+Alt+c")), expect: firstBlockIs({ type: "codeBlock", attrs: { language: null }, content: [text("a")] }) },
    { name: "Mod-b, Mod-i, Mod-u, Mod-Shift-s, Mod-e",
      steps: then(press("Control+b"), typeText("b"), press("Control+b", "Control+i"), typeText("i"), press("Control+i", "Control+u"), typeText("u"),
        press("Control+u", "Control+Shift+S"), typeText("s"), press("Control+Shift+S", "Control+e"), typeText("c")),
      expect: firstBlockIs(para(text("b", [{ type: "bold" }]), text("i", [{ type: "italic" }]), text("u", [{ type: "underline" }]), text("s", [{ type: "strike" }]), text("c", [{ type: "code" }]))) },
    { name: "Shift-Enter and Mod-Enter", steps: then(typeText("a"), press("Shift+Enter"), typeText("b"), press("Control+Enter"), typeText("c")),
      expect: firstBlockIs(para(text("a"), { type: "hardBreak" }, text("b"), { type: "hardBreak" }, text("c"))) },
    { name: "Tab and Shift-Tab in a list",
      steps: then(typeText("- a"), press("Enter"), typeText("b"), press("Tab")),
      expect: firstBlockIs({ type: "bulletList", content: [{ type: "listItem", content: [para(text("a")), { type: "bulletList", content: [{ type: "listItem", content: [para(text("b"))] }] }] }] }) },
    { name: "autolink with the http scheme added", steps: typeText("see example.com "),
      expect: firstBlockIs(para(text("see "), text("example.com", link("http://example.com")), text(" "))) },
    { name: "no autolink of a bare host name or IPv4 address", steps: typeText("localhost 10.0.0.1 ok"),
      expect: firstBlockIs(para(text("localhost 10.0.0.1 ok"))) },
    { name: "pasted text gets links", steps: paste("read https://example.org/a now"),
      expect: firstBlockIs(para(text("read "), text("https://example.org/a", link("https://example.org/a")), text(" now"))) },
    { name: "an address pasted over selected text links it", start: { type: "doc", content: [para(text("docs"))] }, shown: "docs",
      steps: then(press("Control+a"), paste("https://example.net/docs")),
      expect: firstBlockIs(para(text("docs", link("https://example.net/docs")))) },
    { name: "a checklist last gets a paragraph after it at the first edit", start: checklistLast, shown: "item", steps: typeText("s"),
      expect: (stored) => assert.deepEqual(stored, { type: "doc", content: [
        { type: "taskList", content: [{ type: "taskItem", attrs: { checked: false }, content: [para(text("items"))] }] }, para()] }) },
  ];
  assert.deepEqual(await runCases(ws, page, id, cases), []);
});

test("the link command: a relative address, a refused scheme, cancelling and an empty answer", async (t) => {
  const { ws, page, id } = await openEditor(t);
  const answers = [];
  const prompts = [];
  page.on("dialog", async (dialog) => {
    prompts.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
    const answer = answers.shift();
    if (answer === null) await dialog.dismiss();
    else await dialog.accept(answer);
  });
  const linkButton = page.locator('.rich-text-toolbar [data-tool="link"]');
  await editorBody(page).click();
  await page.keyboard.type("word", { delay: 15 });
  await page.keyboard.press("Shift+Home");

  answers.push("example");
  await linkButton.click();
  const linked = { type: "doc", content: [para(text("word", [{ type: "link", attrs: linkAttrs("example") }]))] };
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), linked));
  assert.deepEqual(prompts[0], { type: "prompt", message: "URL", defaultValue: "https://" });

  // Cursor inside the link: the prompt offers its address; a refused scheme and a cancel change nothing.
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowRight");
  const shownLinked = await editorBody(page).innerHTML();
  answers.push("javascript:alert(1)", null);
  await linkButton.click();
  await linkButton.click();
  assert.equal(prompts[1].defaultValue, "example");
  // An edit shows in the editor as its answer is taken, before any save of it.
  assert.equal(await editorBody(page).innerHTML(), shownLinked, "the refused address or the cancel changed the text");
  assert.deepEqual(await storedDocument(ws, id), linked);
  assert.equal(prompts.length, 3);

  // An empty answer removes the link from the whole run around the cursor.
  answers.push("");
  await linkButton.click();
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), { type: "doc", content: [para(text("word"))] }));
  assert.equal(await editorBody(page).locator("a").count(), 0);
});

test("a document changed by another process replaces the content when idle and is ignored while the user types", async (t) => {
  const { ws, page, id, saves, stateEvents } = await openWatchedEditor(t);
  const theirs = { type: "doc", content: [para(text("from elsewhere"))] };
  await replaceFromOutside(ws, page, id, theirs, "from elsewhere");
  assert.deepEqual(await storedDocument(ws, id), theirs, "taking it in saves nothing");

  await editorBody(page).click();
  await page.keyboard.press("End");
  const typing = page.keyboard.type(" and mine", { delay: 60 });
  await new Promise((ok) => setTimeout(ok, 200));
  await ws.call("updateNote", { id, title: "Welcome to Wendrix", document: { type: "doc", content: [para(text("overwritten"))] } });
  await typing;
  const mine = { type: "doc", content: [para(text("from elsewhere and mine"))] };
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), mine));
  // The page has taken in its own save coming back, the last change there is.
  await eventually(async () => assert.match((await stateEvents()).at(-1) ?? "", /from elsewhere and mine/));
  assert.equal(await editorBody(page).textContent(), "from elsewhere and mine", "the other document came back after the save");
  assert.deepEqual(await storedDocument(ws, id), mine);
  for (const save of saves) assert.ok(!JSON.stringify(save.document).includes("overwritten"), "a save held the other document");
});

test("a document that does not fit opens empty and is overwritten only after an edit", async (t) => {
  const unfit = { type: "doc", content: [{ type: "image", attrs: { src: "x.png" } }] };
  const { ws, page, id, saves } = await openWatchedEditor(t, {
    seed: async (w) => {
      const { id: noteId } = await w.call("createNote", { title: "Odd" });
      await w.call("updateNote", { id: noteId, title: "Odd", document: unfit });
    },
  }, { clock: true });
  assert.equal(await editorBody(page).textContent(), "");
  // A save the opening would have made waits 350 ms for more changes: it is due now.
  await page.clock.fastForward(1000);
  await editorBody(page).click();
  await page.keyboard.type("x");
  const edited = { type: "doc", content: [para(text("x"))] };
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), edited));
  // Saves go out in the order they are made: one made before the edit would have been counted.
  assert.deepEqual(saves.map((save) => save.document), [edited], "the document was written before the edit");
});

test("undo and redo are caught on the editor area, also on the key that carries я", async (t) => {
  const { ws, page, id } = await openEditor(t);
  await editorBody(page).click();
  await page.keyboard.type("abc", { delay: 20 });
  const typed = { type: "doc", content: [para(text("abc"))] };
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), typed));
  // From the toolbar: the editor takes the focus and undoes.
  await page.locator('.rich-text-toolbar [data-tool="bold"]').focus();
  await page.keyboard.press("Control+z");
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), emptyDoc));
  assert.ok(await editorBody(page).evaluate((body) => body.contains(document.activeElement)));
  await page.keyboard.press("Control+Shift+Z");
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), typed));
  // Edits more than 500 ms apart are separate steps.
  await page.waitForTimeout(700);
  await page.keyboard.type("def", { delay: 20 });
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), { type: "doc", content: [para(text("abcdef"))] }));
  await page.keyboard.press("Control+y");
  await page.keyboard.press("Control+z");
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), typed));
  // Playwright has no "я" key: the event a Russian layout gives for Control and that key.
  await page.evaluate(() =>
    document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "я", code: "KeyZ", ctrlKey: true, bubbles: true, cancelable: true })),
  );
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), emptyDoc));
});

test("a 5 MB paste is refused with a message at once and the editor stays usable", async (t) => {
  const { ws, page, id } = await openEditor(t);
  await editorBody(page).click();
  const took = await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "lorem ipsum dolor sit amet\n".repeat(200_000));
    const started = performance.now();
    document.querySelector(".rich-text-editor .ProseMirror").dispatchEvent(
      new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
    );
    return performance.now() - started;
  });
  // Refused before the view parses the clipboard (parsing it took seconds).
  assert.ok(took < 2000, `the paste held the page for ${took.toFixed(0)} ms`);
  await page.locator(".rich-text-notice").waitFor();
  assert.equal(await page.locator(".rich-text-notice").innerText(), "This text is too long to paste into a note.");
  await page.keyboard.type("ok");
  await eventually(async () => assert.deepEqual(await storedDocument(ws, id), { type: "doc", content: [para(text("ok"))] }));
});
