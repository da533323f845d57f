// The drawing note editor in a real browser against `wendrix serve`, checked
// through the stored document (`wendrix state`): a pencil stroke after panning,
// the eraser, moving a stroke and a card, typing into a text card, undo after
// three strokes, a version 1 drawing, and a document of bad values.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const surfaceSelector = ".drawing-editor .drawing-surface";

// A workspace with the drawing note `document` (none: a new drawing) open in the page;
// `saves` holds the page's saves from before it loaded.
async function openDrawing(t, document, options = {}) {
  const ws = await useWorkspace(t, { open: false, ...options });
  const { id } = await ws.apiCall("createDrawingNote", { title: "Sketch" });
  if (document !== undefined) await ws.apiCall("updateNote", { id, title: "Sketch", document });
  await ws.apiCall("selectNote", { id });
  const saves = countSaves(ws.context);
  const page = await ws.openPage("/");
  ws.page = page;
  const surface = page.locator(surfaceSelector);
  await surface.waitFor();
  const box = await surface.boundingBox();
  return { ws, page, id, box, saves };
}

const storedDocument = async (ws, id) => (await ws.state()).notes.find((note) => note.id === id).document;

// The saves of the note (updateNote calls) the pages of `source` (a page or a
// browser context) send from now on. Saves go out in the order they are made, so
// once a later save is stored, an earlier one would have been counted.
function countSaves(source) {
  const saves = [];
  source.on("request", (request) => {
    if (request.method() === "POST" && new URL(request.url()).pathname === "/api/call/updateNote") saves.push(request.postDataJSON());
  });
  return saves;
}

const tool = (page, name) => page.locator(`.drawing-toolbar [data-drawing-tool="${name}"]`).click();

// Presses at `from`, moves through the steps to `to`, releases (screen offsets inside the surface).
async function drag(page, box, from, to, steps = 10) {
  await page.mouse.move(box.x + from[0], box.y + from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + to[0], box.y + to[1], { steps });
  await page.mouse.up();
}

const stroke = (id, points, width = 4, color = "#ff7272") => ({ id, color, width, points });
const drawing = (strokes, texts = []) => ({ type: "drawing", version: 2, strokes, texts });

test("a pencil stroke drawn after panning is stored with integer board points, simplified", async (t) => {
  const { ws, page, id, box } = await openDrawing(t);
  await tool(page, "hand");
  await drag(page, box, [400, 300], [300, 250]);
  await tool(page, "pencil");
  // A straight line through many samples, at fractional screen positions.
  await drag(page, box, [20.4, 40.6], [220.4, 40.6], 25);
  const stored = await eventually(async () => {
    const document = await storedDocument(ws, id);
    assert.equal(document.strokes.length, 1);
    return document;
  });
  const [only] = stored.strokes;
  assert.match(only.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(only.width, 4);
  assert.deepEqual(only.points, [[120, 91], [320, 91]], "camera (100, 50) added, rounded, straight line kept as its ends");
  assert.deepEqual(Object.keys(stored), ["type", "version", "strokes", "texts"]);
  // A click without movement is a one-point stroke.
  await drag(page, box, [500, 400], [500, 400], 1);
  await eventually(async () => assert.deepEqual((await storedDocument(ws, id)).strokes.at(-1)?.points, [[600, 450]]));
});

test("the eraser removes exactly the stroke under it; touching nothing saves nothing and leaves no undo step", async (t) => {
  const a = stroke("a", [[50, 100], [300, 100]]);
  const b = stroke("b", [[50, 140], [300, 140]]);
  const { ws, page, id, box, saves } = await openDrawing(t, drawing([a, b]));
  await tool(page, "eraser");
  await drag(page, box, [600, 500], [640, 520]);
  assert.ok(await page.locator('[data-action="undo"]').isDisabled(), "no undo step");
  // 17 from a (within 14 + 4), 23 from b (outside).
  await drag(page, box, [150, 117], [151, 117], 1);
  await eventually(async () => assert.deepEqual((await storedDocument(ws, id)).strokes, [b]));
  assert.deepEqual(saves.map((save) => save.document.strokes.map((item) => item.id)), [["b"]], "nothing erased, nothing saved");
});

test("select moves a stroke to the top of the drawing order and moves a card; a short drag only selects", async (t) => {
  const s = stroke("s", [[100, 100], [200, 100]]);
  const u = stroke("u", [[100, 300], [200, 300]], 2, "#7196d9");
  const card = { id: "c", x: 400, y: 200, width: 200, text: "card", color: "#f3b562", fontSize: 20 };
  const { ws, page, id, box, saves } = await openDrawing(t, drawing([s, u], [card]));
  // 3 points: selects only.
  await drag(page, box, [150, 102], [153, 102], 3);
  await page.locator(".drawing-selection").waitFor();
  await drag(page, box, [150, 102], [190, 132]);
  await eventually(async () =>
    assert.deepEqual((await storedDocument(ws, id)).strokes, [u, { ...s, points: [[140, 130], [240, 130]] }]));
  assert.equal(saves.length, 1, "a 3-point drag only selects; the move saved once");

  await drag(page, box, [420, 212], [470, 232]);
  await eventually(async () => assert.deepEqual((await storedDocument(ws, id)).texts, [{ ...card, x: 450, y: 220 }]));
  // Backspace deletes the selected card.
  await page.keyboard.press("Backspace");
  await eventually(async () => assert.deepEqual((await storedDocument(ws, id)).texts, []));
});

test("a text card typed into stores its text and content; undo takes the board back", async (t) => {
  const { ws, page, id, box } = await openDrawing(t);
  await tool(page, "text");
  await page.mouse.click(box.x + 300, box.y + 200);
  await page.locator(".drawing-card.editing .ProseMirror").waitFor();
  await page.keyboard.type("Hello", { delay: 20 });
  await page.keyboard.press("Enter");
  await page.keyboard.type("world", { delay: 20 });
  const stored = await eventually(async () => {
    const document = await storedDocument(ws, id);
    assert.equal(document.texts[0]?.text, "Hello\nworld");
    return document;
  });
  const [card] = stored.texts;
  assert.deepEqual(Object.keys(card), ["id", "x", "y", "width", "text", "content", "color", "fontSize"]);
  assert.deepEqual({ x: card.x, y: card.y, width: card.width, fontSize: card.fontSize }, { x: 300, y: 188, width: 280, fontSize: 20 });
  assert.deepEqual(card.content, {
    type: "doc",
    content: [{ type: "paragraph", content: [{ type: "text", text: "Hello" }] }, { type: "paragraph", content: [{ type: "text", text: "world" }] }],
  });
  // Bold from the toolbar while editing, without leaving the card.
  await page.keyboard.press("Shift+Home");
  await page.locator('.drawing-toolbar [data-format="bold"]').click();
  await eventually(async () => assert.deepEqual((await storedDocument(ws, id)).texts[0].content.content[1].content[0].marks, [{ type: "bold" }]));
  assert.equal(await page.locator(".drawing-card.editing").count(), 1, "still editing");
  // Command-Z in the card undoes the bold only.
  await page.keyboard.press("Control+z");
  await eventually(async () => assert.equal((await storedDocument(ws, id)).texts[0].content.content[1].content[0].marks, undefined));
  // Leaving the card, then undo on the board: the card goes.
  await page.keyboard.press("Escape");
  await page.locator(".drawing-card.editing").waitFor({ state: "detached" });
  await page.locator('[data-action="undo"]').click();
  await eventually(async () => assert.deepEqual((await storedDocument(ws, id)).texts, []));
});

test("a new card left empty vanishes without a save or an undo step", async (t) => {
  const { ws, page, id, box, saves } = await openDrawing(t);
  await tool(page, "text");
  await page.mouse.click(box.x + 300, box.y + 200);
  await page.locator(".drawing-card.editing .ProseMirror").waitFor();
  await page.mouse.click(box.x + 600, box.y + 400);
  await page.locator(".drawing-card").waitFor({ state: "detached" });
  assert.ok(await page.locator('[data-action="undo"]').isDisabled());
  // A stroke drawn next is the first save.
  await tool(page, "pencil");
  await drag(page, box, [50, 400], [80, 400], 3);
  await eventually(async () => assert.equal((await storedDocument(ws, id)).strokes.length, 1));
  assert.deepEqual(saves.map((save) => [save.document.strokes.length, save.document.texts.length]), [[1, 0]]);
});

test("undo after three strokes leaves two; redo brings the third back", async (t) => {
  const { ws, page, id, box } = await openDrawing(t);
  await tool(page, "pencil");
  for (const y of [100, 200, 300]) {
    await drag(page, box, [100, y], [300, y + 20]);
  }
  await eventually(async () => assert.equal((await storedDocument(ws, id)).strokes.length, 3));
  const three = (await storedDocument(ws, id)).strokes;
  await page.keyboard.press("Control+z");
  await eventually(async () => assert.deepEqual((await storedDocument(ws, id)).strokes, three.slice(0, 2)));
  await page.keyboard.press("Control+Shift+Z");
  await eventually(async () => assert.deepEqual((await storedDocument(ws, id)).strokes, three));
});

test("a version 1 drawing opens converted and is saved as version 2 at once, with stroke ids", async (t) => {
  const v1 = {
    type: "drawing",
    version: 1,
    strokes: [{ color: "#65a69d", width: 7, points: [[5000, 2500], [7500, 2500]] }],
    texts: [{ id: "t", x: 40, y: 30, width: 50, text: "old", color: "#efebe4", fontSize: 200 }],
  };
  const { ws, page, id, box } = await openDrawing(t, v1);
  const expected = [[Math.round(box.width / 2), Math.round(box.height / 4)], [Math.round((box.width * 3) / 4), Math.round(box.height / 4)]];
  const stored = await eventually(async () => {
    const document = await storedDocument(ws, id);
    assert.equal(document.version, 2);
    return document;
  });
  assert.equal(stored.strokes.length, 1);
  assert.deepEqual(stored.strokes[0].points, expected);
  assert.match(stored.strokes[0].id, /^[0-9a-f-]{36}$/);
  assert.deepEqual(stored.texts, [{ id: "t", x: 40, y: 30, width: 80, text: "old", color: "#efebe4", fontSize: 96 }]);
  // The converted stroke is where the select tool finds it, and later edits keep it.
  await page.mouse.click(box.x + expected[0][0] + 10, box.y + expected[0][1] + 3);
  await page.locator(".drawing-selection").waitFor();
  await tool(page, "pencil");
  await drag(page, box, [50, 400], [80, 400], 3);
  await eventually(async () => assert.equal((await storedDocument(ws, id)).strokes.length, 2));
  assert.deepEqual((await storedDocument(ws, id)).strokes[0], stored.strokes[0]);
});

// The store takes notes of up to 3 MB: about 250 000 points is what a stored drawing can hold.
test("a document of bad values and a quarter of a million points opens, answers, and is rewritten only after an edit", async (t) => {
  const many = Array.from({ length: 250_000 }, (_, i) => [i % 1000, Math.floor(i / 1000)]);
  const bad = {
    type: "drawing",
    version: 2,
    strokes: [
      { id: "huge", color: "#ff7272", width: 4, points: [[1e300, -1e300], [NaN, 5]] },
      "not a stroke",
      { id: "no-points", color: "#ff7272", width: 4 },
      { id: "many", color: "#7196d9", width: 2, points: many },
    ],
    texts: [{ id: "bad", x: "1", y: 0, width: 10, text: "x", color: "#000000", fontSize: 20 }, 7],
  };
  const { ws, page, id, box, saves } = await openDrawing(t, bad);
  // The page answers: a frame comes within a second.
  const frameMs = await page.evaluate(() => new Promise((ok) => { const t0 = performance.now(); requestAnimationFrame(() => ok(performance.now() - t0)); }));
  assert.ok(frameMs < 1000, `a frame after ${frameMs} ms`);

  await tool(page, "pencil");
  await drag(page, box, [10, 500], [60, 500], 3);
  const stored = await eventually(async () => {
    const document = await storedDocument(ws, id);
    assert.equal(document.strokes.length, 3);
    return document;
  }, { timeoutMs: 30000 });
  assert.equal(saves.length, 1, "nothing written before the edit");
  assert.deepEqual(stored.strokes[0], { id: "huge", color: "#ff7272", width: 4, points: [[1_000_000, -1_000_000], [0, 5]] });
  assert.equal(stored.strokes[1].points.length, 250_000);
  assert.deepEqual(stored.texts, []);
});
