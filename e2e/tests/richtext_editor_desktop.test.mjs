// The rich-text editor's link prompt inside the desktop host's borderless
// notch panel (WebKitGTK under Xvfb and Openbox, driven with xdotool): the
// prompt (WebKitGTK's own script dialog, drawn inside the web view) shows over
// the panel, takes typing and Enter or Escape, the panel stays open while it is
// up, and the stored document gets the link.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { screen, startDesktop } from "../support/desktop.mjs";
import { eventually } from "../support/eventually.mjs";
import { makeTempDir, removeTempDir, runToEnd, startService } from "../support/processes.mjs";
import { wendrixBinary } from "../support/workspace.mjs";

const notch = { x: (screen.width - 920) / 2, y: 0, width: 920, height: 650 };
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

let desk;
let home;
let app;

const appEnv = () => desk.appEnv(home);

async function cli(...args) {
  const run = await runToEnd(wendrixBinary, args, appEnv());
  assert.equal(run.status, 0, `wendrix ${args.join(" ")} failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

async function viewable(id) {
  return (await desk.geometry(id)).viewable;
}

before(async () => {
  desk = await startDesktop();
  home = makeTempDir("wendrix-editor-desktop-");
  await mkdir(join(home, "run"), { mode: 0o700 });
  // Alt+Space opens the panel itself, with the keyboard focus.
  const configDir = join(home, "config", "app.wendrix.client");
  await mkdir(configDir, { recursive: true });
  await writeFile(join(configDir, "shortcut-action"), "toggle-window\n");
});

after(async () => {
  if (app) await app.stop();
  if (desk) await desk.stop();
  if (home) removeTempDir(home);
});

test("the link prompt in the notch panel takes an address typed at the keyboard", async () => {
  // The newest note is the one open at start.
  const { id } = await cli("call", "createNote", JSON.stringify({ title: "Links" }));
  const word = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "word" }] }] };
  await cli("call", "updateNote", JSON.stringify({ id, title: "Links", document: word }));

  app = startService("wendrix", wendrixBinary, [], appEnv());
  const notchId = await eventually(async () => {
    const roles = await desk.windowsByRole();
    assert.ok(roles.notch, `windows so far: ${JSON.stringify(roles)}`);
    return roles.notch[0];
  }, { timeoutMs: 30000 });
  await sleep(3000); // the page loads and the workspace starts
  await desk.key("alt+space");
  await eventually(async () => assert.equal(await desk.focusedWindow(), notchId), { timeoutMs: 15000 });
  await sleep(1500);

  // Into the text (the editor column is the panel's right part), to its end,
  // select the word, then Tab through the toolbar to Link: Bold, Italic,
  // Strikethrough, Link.
  await desk.click(notch.x + notch.width - 120, notch.y + 300);
  await desk.key("ctrl+End", "shift+Home");
  await desk.key("Tab", "Tab", "Tab", "Tab", "Return");
  await sleep(1500);
  await desk.screenshot("richtext-link-prompt-desktop");
  assert.equal(await viewable(notchId), true, "the panel hid while the prompt was up");
  await desk.key("ctrl+a");
  await desk.type("example");
  await desk.key("Return");

  const linked = {
    type: "doc",
    content: [{
      type: "paragraph",
      content: [{
        type: "text",
        text: "word",
        marks: [{ type: "link", attrs: { href: "example", target: "_blank", rel: "noopener noreferrer nofollow", class: null, title: null } }],
      }],
    }],
  };
  await eventually(async () => {
    const note = (await cli("state")).notes.find((n) => n.id === id);
    assert.deepEqual(note.document, linked);
  }, { timeoutMs: 10000 });
  assert.equal(await viewable(notchId), true);

  // Again from the text, still selected: Escape cancels and the link stays.
  await desk.key("Tab", "Tab", "Tab", "Tab", "Return");
  await sleep(1500);
  await desk.key("Escape");
  await sleep(1000);
  assert.deepEqual((await cli("state")).notes.find((n) => n.id === id).document, linked);
  assert.equal(await viewable(notchId), true);
});
