// Tasks whose parent links loop or run very deep, as rows another device's sync
// could leave in the database: the page shows every task once and stays usable,
// and moving a task of a loop to another section (which used to overflow the
// stack of `wendrix serve`) breaks the loop instead.
import assert from "node:assert/strict";
import { createCipheriv, randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { runToEnd } from "../support/processes.mjs";
import { card, chooseView, column, idsIn, openTasks, rootList, seedSection, selectSection, settledTask } from "../support/tasks_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

// Seals `payload` as the store does: AES-256-GCM, 12-byte nonce, tag after the ciphertext, base64url.
function seal(keyText, payload) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", Buffer.from(keyText, "base64url"), nonce);
  const sealed = Buffer.concat([cipher.update(JSON.stringify(payload), "utf8"), cipher.final(), cipher.getAuthTag()]);
  return { ciphertext: sealed.toString("base64url"), nonce: nonce.toString("base64url") };
}

// Writes task rows straight into the data directory's database, clean as a pull leaves them.
async function writeTaskRows(ws, sectionId, tasks) {
  const key = JSON.parse(readFileSync(join(ws.dataDir, "credentials.json"), "utf8"))["vault-key"];
  const now = new Date().toISOString();
  const rows = tasks.map(({ id, parentTaskId, order = 0 }) => {
    const { ciphertext, nonce } = seal(key, { title: `Synced ${id}`, completed: false, status: "new", order, parentTaskId });
    return `('task:${id}','${id}','task','${sectionId}','${ciphertext}','${nonce}','${randomUUID()}','${now}',NULL,0,0)`;
  });
  const sql = `BEGIN;\nINSERT OR REPLACE INTO records VALUES\n${rows.join(",\n")};\nCOMMIT;\n`;
  const run = await runToEnd("sqlite3", [join(ws.dataDir, "wendrix.db")], ws.wendrixEnv(), { input: sql });
  assert.equal(run.status, 0, run.stderr);
}

const chainLength = 400;

test("tasks in a loop of parent links or a very deep chain all show once, and a loop moved to another section is broken", async (t) => {
  let work;
  let other;
  const chain = Array.from({ length: chainLength }, (_, i) => `deep-${i}`);
  const ws = await useWorkspace(t, {
    seed: async (w) => {
      work = await seedSection(w, "Work", ["Root"]);
      other = (await w.call("createTaskSection", { name: "Other" })).id;
      await writeTaskRows(w, work.sectionId, [
        { id: "loop-a", parentTaskId: "loop-b", order: 2 },
        { id: "loop-b", parentTaskId: "loop-a", order: 1 },
        { id: "below-a", parentTaskId: "loop-a" },
        { id: "self", parentTaskId: "self", order: 3 },
        ...chain.map((id, i) => ({ id, parentTaskId: i === 0 ? null : chain[i - 1], order: i === 0 ? 4 : 0 })),
      ]);
    },
  });
  const { page } = ws;
  const root = work.ids.Root;
  const everyTask = [root, "loop-a", "loop-b", "below-a", "self", ...chain].sort();

  await openTasks(page);
  await selectSection(page, work.sectionId);
  await chooseView(page, "list");
  const shownIds = () => page.locator(".tasks-content [data-task-id]").evaluateAll((cards) => cards.map((c) => c.dataset.taskId));
  await eventually(async () => assert.deepEqual((await shownIds()).sort(), everyTask));
  assert.deepEqual(await idsIn(rootList(page)), [root, "deep-0", "loop-b", "self"]);
  await ws.screenshot("tasks-synced-links-list");

  await chooseView(page, "board");
  const columnIds = (status) => column(page, status).locator("[data-task-id]").evaluateAll((cards) => cards.map((c) => c.dataset.taskId));
  await eventually(async () => assert.deepEqual(await columnIds("new"), [root, "loop-b", "self", "deep-0"]));

  // Through the card's project menu: the loop's first task goes to the top of "Other"; what hangs below it follows.
  await chooseView(page, "list");
  const entry = card(page, "loop-b");
  await entry.locator(":scope > .task-card .project-chip").click();
  await entry.locator(":scope > .task-card .task-menu .menu-item", { hasText: "Other" }).click();
  await settledTask(ws, "loop-b", (task) => {
    assert.equal(task.sectionId, other);
    assert.equal(task.parentTaskId, null);
  });
  for (const id of ["loop-a", "below-a"]) await settledTask(ws, id, (task) => assert.equal(task.sectionId, other));
  await selectSection(page, other);
  await eventually(async () => assert.deepEqual(await idsIn(rootList(page)), ["loop-b"]));
  assert.deepEqual((await shownIds()).sort(), ["below-a", "loop-a", "loop-b"]);

  // The page still works: a new task appears at the top.
  await page.locator(".create-button").click();
  await eventually(async () => assert.equal((await idsIn(rootList(page))).length, 2));
});
