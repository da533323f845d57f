// What the drawing board's canvas shows while the view moves, read back from
// the canvas's pixels in a real Chromium against `wendrix serve`: after panning
// with the hand tool and the wheel (near and far past the area drawn around
// the view), after an erase and its undo, a new stroke and a moved stroke, the
// canvas shows every stroke where the board holds it, in its colour, and
// nothing where the board is empty. At a whole and a fractional pixel ratio.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { saveScreenshot, useWorkspace } from "../support/workspace.mjs";

const surfaceSelector = ".drawing-editor .drawing-surface";
const colours = ["#ff7272", "#f3b562", "#65a69d", "#7196d9", "#b982d6"];
const spacingX = 200;
const spacingY = 150;
const length = 40;
const width = 7;

// Short horizontal strokes on a grid from (-2000, -1500) to (3800, 2850).
function gridStrokes() {
  const strokes = [];
  for (let row = 0; row < 30; row += 1) {
    for (let col = 0; col < 30; col += 1) {
      const x = -2000 + col * spacingX;
      const y = -1500 + row * spacingY;
      const id = `00000000-0000-4000-8000-${String(row * 100 + col).padStart(12, "0")}`;
      strokes.push({ id, color: colours[(row + col) % colours.length], width, points: [[x, y], [x + length, y]] });
    }
  }
  return strokes;
}

function segmentDistance([px, py], [[ax, ay], [bx, by]]) {
  const dx = bx - ax;
  const dy = by - ay;
  const squared = dx * dx + dy * dy;
  const t = squared === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / squared));
  return Math.hypot(ax + t * dx - px, ay + t * dy - py);
}

// What the board holds at p: the colour of the topmost stroke covering it, null
// where no stroke comes near, undefined at an edge (not checked).
function expectedAt(strokes, p) {
  for (let i = strokes.length - 1; i >= 0; i -= 1) {
    const distance = segmentDistance(p, strokes[i].points);
    if (distance <= strokes[i].width / 2 - 1.5) return strokes[i].color;
    if (distance <= strokes[i].width / 2 + 2) return undefined;
  }
  return null;
}

const hex = (colour) => [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16));

// Board points to look at: each stroke's middle and ends, and every grid place with the spaces between.
function probes(strokes, camera, view) {
  const points = [];
  for (const stroke of strokes) {
    const [[ax, ay], [bx, by]] = stroke.points;
    points.push([(ax + bx) / 2, (ay + by) / 2], [ax + 2, ay], [bx - 2, by]);
  }
  const firstCol = Math.floor((camera[0] + 2000) / spacingX) - 1;
  const firstRow = Math.floor((camera[1] + 1500) / spacingY) - 1;
  for (let col = firstCol; col < firstCol + view.width / spacingX + 2; col += 1) {
    for (let row = firstRow; row < firstRow + view.height / spacingY + 2; row += 1) {
      const x = -2000 + col * spacingX;
      const y = -1500 + row * spacingY;
      // Where a grid stroke lies or lay, and the empty spaces around it.
      points.push([x + 20, y], [x + 2, y], [x + 38, y], [x + 20, y + spacingY / 2], [x + spacingX / 2 + 20, y], [x + spacingX / 2 + 20, y + spacingY / 2]);
    }
  }
  // Inside the view, clear of its edges.
  return points.filter(([x, y]) => x - camera[0] >= 6 && y - camera[1] >= 6 && x - camera[0] <= view.width - 6 && y - camera[1] <= view.height - 6);
}

async function camera(page) {
  const transform = await page.locator(".drawing-board").evaluate((element) => element.style.transform);
  const match = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec(transform);
  assert.ok(match, `board transform ${transform}`);
  return [-Number(match[1]) || 0, -Number(match[2]) || 0];
}

// The canvas's pixels at surface points (in points), after the next two frames.
function readPixels(page, points) {
  return page.evaluate(async (at) => {
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const canvas = document.querySelector(".drawing-editor canvas");
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    return at.map(([x, y]) => {
      const offset = (Math.floor(y * ratio) * canvas.width + Math.floor(x * ratio)) * 4;
      return [data[offset], data[offset + 1], data[offset + 2], data[offset + 3]];
    });
  }, points);
}

// Every probe in view shows what the board holds there.
async function assertShows(page, strokes, view, what) {
  const at = await camera(page);
  const points = probes(strokes, at, view);
  const pixels = await readPixels(page, points.map(([x, y]) => [x - at[0], y - at[1]]));
  const wrong = [];
  let strokesSeen = 0;
  points.forEach((p, i) => {
    const expected = expectedAt(strokes, p);
    if (expected === undefined) return;
    const [r, g, b, a] = pixels[i];
    if (expected === null) {
      if (a > 10) wrong.push(`board ${p}: expected nothing, found rgba(${r}, ${g}, ${b}, ${a})`);
      return;
    }
    strokesSeen += 1;
    const [er, eg, eb] = hex(expected);
    if (a < 200 || Math.abs(r - er) > 40 || Math.abs(g - eg) > 40 || Math.abs(b - eb) > 40) {
      wrong.push(`board ${p}: expected ${expected}, found rgba(${r}, ${g}, ${b}, ${a})`);
    }
  });
  assert.ok(strokesSeen >= 20, `${what}: only ${strokesSeen} stroke probes in view at camera ${at}`);
  assert.deepEqual(wrong, [], `${what}, camera ${at}`);
}

async function drag(page, box, from, to, steps = 12) {
  await page.mouse.move(box.x + from[0], box.y + from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + to[0], box.y + to[1], { steps });
  await page.mouse.up();
}

// Scrolls over the board; Chromium scales the deltas by the pixel ratio, so the caller reads where the camera went.
async function wheel(page, box, dx, dy) {
  const before = await camera(page);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(dx, dy);
  return eventually(async () => {
    const after = await camera(page);
    assert.notDeepEqual(after, before, "the wheel moved the camera");
    return after;
  });
}

for (const deviceScaleFactor of [1, 1.5]) {
  test(`panning shows every stroke where it lies, through the edge of the drawn area and after edits (pixel ratio ${deviceScaleFactor})`, async (t) => {
    const ws = await useWorkspace(t, { open: false, contextOptions: { deviceScaleFactor } });
    const { id } = await ws.apiCall("createDrawingNote", { title: "Grid" });
    let strokes = gridStrokes();
    await ws.apiCall("updateNote", { id, title: "Grid", document: { type: "drawing", version: 2, strokes, texts: [] } });
    await ws.apiCall("selectNote", { id });
    const page = await ws.openPage("/");
    const surface = page.locator(surfaceSelector);
    await surface.waitFor();
    const box = await surface.boundingBox();
    const view = { width: box.width, height: box.height };
    const stored = async () => (await ws.state()).notes.find((note) => note.id === id).document.strokes;
    const panTo = async (target) => {
      await eventually(async () => assert.deepEqual(await camera(page), target));
    };

    await assertShows(page, strokes, view, "opened");

    // The hand tool: a short drag (inside the drawn margin), then one past it.
    await page.locator('.drawing-toolbar [data-drawing-tool="hand"]').click();
    await drag(page, box, [500, 400], [440, 370]);
    await panTo([60, 30]);
    await assertShows(page, strokes, view, "panned 60, 30");
    await drag(page, box, [600, 500], [200, 250]);
    await panTo([460, 280]);
    await assertShows(page, strokes, view, "panned past the margin");
    // The wheel: far away (nothing of the drawn area left), then back part of the way.
    const far = await wheel(page, box, 2100, 1300);
    assert.ok(far[0] > 1500 && far[1] > 900, `camera ${far}`);
    await assertShows(page, strokes, view, "wheeled far");
    await wheel(page, box, -900, -700);
    await assertShows(page, strokes, view, "wheeled back");
    await saveScreenshot(page, `drawing-board-panned-${deviceScaleFactor}`);

    // Board point to surface point, at the camera of now.
    const onScreen = async ([x, y]) => {
      const [cx, cy] = await camera(page);
      return [x - cx, y - cy];
    };
    // Erase a stroke in view, pan past the drawn area and back, undo.
    const at = await camera(page);
    const victim = strokes.find((s) => s.points[0][0] - at[0] > 100 && s.points[0][1] - at[1] > 100);
    const victimMiddle = [victim.points[0][0] + length / 2, victim.points[0][1]];
    await page.locator('.drawing-toolbar [data-drawing-tool="eraser"]').click();
    let [vx, vy] = await onScreen(victimMiddle);
    await drag(page, box, [vx, vy], [vx, vy], 1);
    const afterErase = strokes.filter((s) => s !== victim);
    await eventually(async () => assert.equal((await stored()).length, afterErase.length));
    await assertShows(page, afterErase, view, "after erasing");
    await wheel(page, box, 700, 0);
    await assertShows(page, afterErase, view, "erased, then panned away");
    await wheel(page, box, -700, 0);
    await assertShows(page, afterErase, view, "erased, then panned back");
    await page.keyboard.press("Control+z");
    await eventually(async () => assert.equal((await stored()).length, strokes.length));
    await assertShows(page, strokes, view, "erase undone");

    // A new stroke on an empty place, in another colour and width; seen again after panning away and back.
    await page.locator('.drawing-toolbar [data-color="#efebe4"]').click();
    await page.locator('.drawing-toolbar [data-width="12"]').click();
    const newStart = [victim.points[0][0] + 60, victim.points[0][1] + 75];
    const [nx, ny] = await onScreen(newStart);
    await drag(page, box, [nx, ny], [nx + 90, ny]);
    const drawn = { id: "new", color: "#efebe4", width: 12, points: [newStart, [newStart[0] + 90, newStart[1]]] };
    strokes = [...strokes, drawn];
    await eventually(async () => assert.deepEqual((await stored()).at(-1).points, drawn.points));
    await assertShows(page, strokes, view, "a new stroke");
    await wheel(page, box, 0, 900);
    await wheel(page, box, 0, -900);
    await assertShows(page, strokes, view, "a new stroke, after panning away and back");

    // Move the erased-and-restored stroke down by 70 with the select tool: gone from its place, drawn at the new one.
    await page.locator('.drawing-toolbar [data-drawing-tool="select"]').click();
    [vx, vy] = await onScreen(victimMiddle);
    await drag(page, box, [vx, vy], [vx, vy + 70]);
    const moved = { ...victim, points: victim.points.map(([x, y]) => [x, y + 70]) };
    const beforeMove = strokes;
    strokes = [...strokes.filter((s) => s !== victim), moved];
    await eventually(async () => assert.deepEqual((await stored()).at(-1).points, moved.points));
    await assertShows(page, strokes, view, "a moved stroke");
    await wheel(page, box, -600, 400);
    await wheel(page, box, 600, -400);
    await assertShows(page, strokes, view, "a moved stroke, after panning away and back");
    // Undo the move: the stroke is back in its place, under nothing.
    await page.keyboard.press("Control+z");
    strokes = beforeMove;
    await eventually(async () => assert.deepEqual((await stored()).find((s) => s.id === victim.id).points, victim.points));
    await assertShows(page, strokes, view, "the move undone");
  });
}
