// Prints, for a rich-text note of N words (default 20 000) in a real Chromium
// against the real `wendrix serve`:
//   - typing latency: from each key press (the event's time stamp) to the end
//     of the first frame after it, median and p95 (target under 16 ms);
//   - opening the note: from asking the store to select it to the end of the
//     first frame that shows its text, median of several openings (target
//     under 150 ms; the store call over loopback HTTP is included);
//   - the same typing latency again for keys typed in bursts with pauses
//     longer than the save delay, so saves happen between the bursts.
//   node e2e/bench/richtext_editor.mjs [words]
import { startWorkspace } from "../support/workspace.mjs";

const words = Number(process.argv[2] ?? 20000);
const wordsPerParagraph = 25;
const keys = 200;
const bursts = 20;
const openings = 7;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const summary = (values) =>
  `median ${median(values).toFixed(2)} ms, p95 ${quantile(values, 0.95).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms (${values.length} samples)`;

const vocabulary = ["note", "panel", "sync", "vault", "record", "quiet", "river", "lamp", "orbit", "maple", "stone", "letter"];
function longDocument(count) {
  const content = [];
  for (let w = 0; w < count; w += wordsPerParagraph) {
    const text = Array.from({ length: Math.min(wordsPerParagraph, count - w) }, (_, i) => vocabulary[(w + i) % vocabulary.length]).join(" ");
    content.push({ type: "paragraph", content: [{ type: "text", text }] });
  }
  return { type: "doc", content };
}

const body = ".rich-text-editor .ProseMirror";

const ws = await startWorkspace({ open: false, viewport: { width: 1280, height: 800 } });
try {
  const document = longDocument(words);
  const { id: longId } = await ws.apiCall("createNote", { title: "Long" });
  await ws.apiCall("updateNote", { id: longId, title: "Long", document });
  const { id: shortId } = await ws.apiCall("createNote", { title: "Short" });
  console.log(`note of ${words} words, ${document.content.length} paragraphs, ${JSON.stringify(document).length} bytes of JSON`);

  const page = await ws.openPage("/");
  await page.locator(body).waitFor();

  // Opening: select the long note, wait until its last paragraph is in the page and a frame has passed.
  const opened = [];
  for (let i = 0; i < openings; i += 1) {
    await ws.apiCall("selectNote", { id: shortId });
    await page.waitForFunction((selector) => document.querySelector(selector)?.childElementCount === 1, body);
    const took = await page.evaluate(
      ({ selector, id, token, paragraphs }) =>
        new Promise((resolve, reject) => {
          const began = performance.now();
          const done = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - began)));
          const observer = new MutationObserver(() => {
            if (document.querySelector(selector)?.childElementCount >= paragraphs) {
              observer.disconnect();
              done();
            }
          });
          observer.observe(document.body, { childList: true, subtree: true });
          fetch("/api/call/selectNote", {
            method: "POST",
            headers: { "Content-Type": "application/json", "X-Wendrix-Token": token },
            body: JSON.stringify({ id }),
          }).catch(reject);
        }),
      { selector: body, id: longId, token: ws.token, paragraphs: document.content.length },
    );
    opened.push(took);
  }
  console.log(`opening the note: ${summary(opened)}`);

  // Typing in the middle of the long note.
  await page.evaluate((selector) => {
    window.__keyLatency = [];
    document.querySelector(selector).addEventListener("keydown", (event) => {
      const pressed = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__keyLatency.push(performance.now() - pressed)));
    }, true);
  }, body);
  const middle = page.locator(`${body} > p`).nth(Math.floor(document.content.length / 2));
  await middle.scrollIntoViewIfNeeded();
  await middle.click();
  await page.keyboard.press("End");
  await page.keyboard.type("x".repeat(keys), { delay: 40 });
  await page.waitForTimeout(1000);
  const latency = await page.evaluate(() => window.__keyLatency.splice(0));
  console.log(`typing, key press to painted frame: ${summary(latency)}`);

  // Typing in bursts with pauses longer than the 350 ms save delay: each pause
  // saves the whole document and the saved note comes back from the store, so
  // that work meets the keys of the next burst.
  for (let burst = 0; burst < bursts; burst += 1) {
    await page.keyboard.type("y".repeat(keys / bursts), { delay: 40 });
    await page.waitForTimeout(350 + (burst % 5) * 20);
  }
  await page.waitForTimeout(1000);
  const burstLatency = await page.evaluate(() => window.__keyLatency.splice(0));
  console.log(`typing in bursts with saves between them, key press to painted frame: ${summary(burstLatency)}`);
} finally {
  await ws.stop();
}
