// Prints, for a drawing of 5 000 strokes of 200 points each in a real Chromium
// against the real `wendrix serve`:
//   - the stored size of that board (its JSON text);
//   - opening it: from asking the store to select the note to the end of the
//     first frame after the board is drawn (median of several openings);
//   - redraw while panning with the hand tool: the JavaScript time of each
//     frame's redraw (median, p95; target under 8 ms) and the interval between
//     frames while panning;
//   - drawing with the pencil over the board: JavaScript time of each pointer
//     move's handler, and of the handler plus the redraw it asks for (median,
//     p95; target under 2 ms for the handler).
// Two layouts: "spread", strokes on a grid over 16 000 by 8 000 units (the view
// sees a few dozen), and "dense", every stroke inside the view.
//   node e2e/bench/drawing_board.mjs [strokes] [points]
// The store refuses notes over 3 MB, which such a board exceeds: the board is
// put into the page's copy of the note (the state stream is read through a
// wrapper) rather than stored. Saves the editor makes of it are refused by the
// store and do not count in the figures.
import { startWorkspace } from "../support/workspace.mjs";

const strokeCount = Number(process.argv[2] ?? 5000);
const pointCount = Number(process.argv[3] ?? 200);
const openings = 5;
const palette = ["#efebe4", "#ff7272", "#f3b562", "#65a69d", "#7196d9", "#b982d6"];
const widths = [2, 4, 7, 12];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const summary = (values) =>
  values.length === 0
    ? "no samples"
    : `median ${median(values).toFixed(2)} ms, p95 ${quantile(values, 0.95).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms (${values.length} samples)`;

function board(layout) {
  const strokes = [];
  for (let i = 0; i < strokeCount; i += 1) {
    const [cx, cy] = layout === "spread" ? [(i % 100) * 160, Math.floor(i / 100) * 160] : [(i * 37) % 1000, (i * 53) % 500];
    const points = [];
    for (let j = 0; j < pointCount; j += 1) points.push([Math.round(cx + j * 0.7), Math.round(cy + 60 + 40 * Math.sin(j / 10 + i))]);
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
    strokes.push({ id, color: palette[i % palette.length], width: widths[i % widths.length], points });
  }
  return { type: "drawing", version: 2, strokes, texts: [] };
}

// Runs before the page's own scripts: the note titled by `title` shows `document` whatever the store sends.
function wrapStateStream({ title, document }) {
  const Original = window.EventSource;
  const swap = (note) => (note && note.title === title ? { ...note, document } : note);
  const rewrite = (text) => {
    const data = JSON.parse(text);
    if (Array.isArray(data.notes)) data.notes = data.notes.map(swap);
    if (data.member === "notes") {
      if (Array.isArray(data.value)) data.value = data.value.map(swap);
      if (data.item) data.item = swap(data.item);
    }
    return JSON.stringify(data);
  };
  window.EventSource = class extends Original {
    addEventListener(type, listener, options) {
      if (type !== "snapshot" && type !== "change") return super.addEventListener(type, listener, options);
      return super.addEventListener(type, (event) => listener({ data: rewrite(event.data), type }), options);
    }
  };
}

const surface = ".drawing-editor .drawing-surface";

async function measure(layout) {
  const document = board(layout);
  const text = JSON.stringify(document);
  console.log(`\n${layout}: ${strokeCount} strokes × ${pointCount} points, stored size ${(text.length / 1e6).toFixed(2)} MB of JSON`);
  const ws = await startWorkspace({ open: false, viewport: { width: 1280, height: 800 } });
  try {
    const { id: boardId } = await ws.apiCall("createDrawingNote", { title: "Board" });
    const { id: otherId } = await ws.apiCall("createNote", { title: "Other" });
    await ws.apiCall("selectNote", { id: otherId });
    await ws.context.addInitScript(wrapStateStream, { title: "Board", document });
    const page = await ws.openPage("/");
    await page.locator(".rich-text-editor").waitFor();

    const opened = [];
    for (let i = 0; i < openings; i += 1) {
      await ws.apiCall("selectNote", { id: otherId });
      await page.locator(".rich-text-editor").waitFor();
      const took = await page.evaluate(
        ({ id, token }) =>
          new Promise((resolve, reject) => {
            const began = performance.now();
            const done = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - began)));
            const observer = new MutationObserver(() => {
              if (document.querySelector(".drawing-editor canvas")?.width > 1) {
                observer.disconnect();
                done();
              }
            });
            observer.observe(document.body, { childList: true, subtree: true, attributes: true });
            fetch("/api/call/selectNote", {
              method: "POST",
              headers: { "Content-Type": "application/json", "X-Wendrix-Token": token },
              body: JSON.stringify({ id }),
            }).catch(reject);
          }),
        { id: boardId, token: ws.token },
      );
      opened.push(took);
    }
    console.log(`opening: ${summary(opened)}`);

    const box = await page.locator(surface).boundingBox();
    // Frame timing: a frame callback queued before the move's handler and one after it
    // run on either side of the editor's redraw in the same frame.
    await page.evaluate(() => {
      window.__bench = { redraw: [], handler: [], frames: [] };
      let handlerStart = 0;
      let lastFrame = 0;
      let before = 0;
      let armed = false;
      let afterArmed = false;
      window.addEventListener("pointermove", () => {
        handlerStart = performance.now();
        if (armed) return;
        armed = true;
        requestAnimationFrame(() => {
          before = performance.now();
        });
      }, true);
      window.addEventListener("pointermove", () => {
        window.__bench.handler.push(performance.now() - handlerStart);
        if (afterArmed) return;
        afterArmed = true;
        requestAnimationFrame((now) => {
          window.__bench.redraw.push(performance.now() - before);
          if (lastFrame) window.__bench.frames.push(now - lastFrame);
          lastFrame = now;
          armed = false;
          afterArmed = false;
        });
      });
    });
    const reset = () => page.evaluate(() => Object.assign(window.__bench, { redraw: [], handler: [], frames: [] }));
    const read = () => page.evaluate(() => window.__bench);

    // Panning: the hand tool, a long slow drag back and forth.
    await page.locator('[data-drawing-tool="hand"]').click();
    await reset();
    await page.mouse.move(box.x + 600, box.y + 300);
    await page.mouse.down();
    for (let step = 0; step < 240; step += 1) {
      const phase = step / 240;
      await page.mouse.move(box.x + 600 - 500 * Math.sin(phase * Math.PI * 2), box.y + 300 - 200 * Math.sin(phase * Math.PI * 4));
    }
    await page.mouse.up();
    await page.waitForTimeout(200);
    const pan = await read();
    console.log(`panning, redraw per frame: ${summary(pan.redraw)}`);
    console.log(`panning, frame interval: ${summary(pan.frames)}`);

    // Drawing: the pencil over the board.
    await page.locator('[data-drawing-tool="pencil"]').click();
    await reset();
    await page.mouse.move(box.x + 100, box.y + 100);
    await page.mouse.down();
    for (let step = 0; step < 300; step += 1) {
      await page.mouse.move(box.x + 100 + step * 3, box.y + 100 + 150 * Math.sin(step / 20));
    }
    await page.mouse.up();
    await page.waitForTimeout(200);
    const draw = await read();
    console.log(`drawing, pointer move handler: ${summary(draw.handler)}`);
    console.log(`drawing, redraw per frame: ${summary(draw.redraw)}`);
  } finally {
    await ws.stop();
  }
}

await measure("spread");
await measure("dense");
