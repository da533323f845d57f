// The shared menus and the confirmation dialog as the tasks view uses them, with
// the keyboard and the pointer: Escape and a press elsewhere close a menu, one
// menu is open in the page at a time, the focus comes back to what opened a
// menu or a dialog, and a confirmation's two answers.
import assert from "node:assert/strict";
import { test } from "node:test";

import { eventually } from "../support/eventually.mjs";
import { card, chooseView, openTasks, seedSection, selectSection, settledTask, taskOf } from "../support/tasks_page.mjs";
import { useWorkspace } from "../support/workspace.mjs";

const wide = { width: 1180, height: 780 };

// Whether the focused element matches the CSS `selector`.
function focusIs(page, selector) {
  return page.evaluate((wanted) => document.activeElement?.matches(wanted) ?? false, selector);
}

async function openWork(t, titles) {
  let work;
  const ws = await useWorkspace(t, { viewport: wide, seed: async (w) => (work = await seedSection(w, "Work", titles)) });
  await openTasks(ws.page);
  await selectSection(ws.page, work.sectionId);
  await chooseView(ws.page, "list");
  return { ws, page: ws.page, work };
}

test("Escape closes a menu and gives the focus back to its button; a press elsewhere closes it too", async (t) => {
  const { ws: workspace, page, work } = await openWork(t, ["Write report"]);
  const more = `[data-drop-section="${work.sectionId}"] button.more-button`;
  const sectionMenu = page.locator(`[data-drop-section="${work.sectionId}"] .menu-popup`);

  // From the button itself.
  await page.locator(more).focus();
  await page.keyboard.press("Enter");
  await sectionMenu.waitFor();
  assert.equal(await page.locator(more).getAttribute("aria-expanded"), "true");
  await page.keyboard.press("Escape");
  await sectionMenu.waitFor({ state: "detached" });
  assert.equal(await page.locator(more).getAttribute("aria-expanded"), "false");
  assert.ok(await focusIs(page, more));

  // From a command inside the menu.
  await page.keyboard.press("Enter");
  await sectionMenu.waitFor();
  await page.keyboard.press("Tab");
  assert.ok(await focusIs(page, `[data-drop-section="${work.sectionId}"] .menu-popup [role=menuitem]`));
  await page.keyboard.press("Escape");
  await sectionMenu.waitFor({ state: "detached" });
  assert.ok(await focusIs(page, more), "the focus is back on the ··· button");

  // A card's status menu, closed by a press on the page outside it; nothing was chosen.
  const task = card(page, work.ids["Write report"]);
  await task.locator("> .task-card .status-chip").click();
  const statusMenu = task.locator("> .task-card .task-menu");
  await statusMenu.waitFor();
  await page.locator(".tasks-header").click({ position: { x: 5, y: 5 } });
  await statusMenu.waitFor({ state: "detached" });
  assert.equal((await taskOf(workspace, work.ids["Write report"])).status, "new");
});

test("one menu is open in the page: opening another from the keyboard closes the one open", async (t) => {
  const { page, work } = await openWork(t, ["Write report", "Call Anna"]);
  const first = card(page, work.ids["Write report"]).locator("> .task-card");
  const second = card(page, work.ids["Call Anna"]).locator("> .task-card");
  const open = () => page.locator(".menu-popup").count();

  await page.locator(`[data-drop-section="${work.sectionId}"] button.more-button`).focus();
  await page.keyboard.press("Enter");
  await page.locator(`[data-drop-section="${work.sectionId}"] .menu-popup`).waitFor();

  // No pointer press in between: only the keyboard moves.
  const steps = [
    [first.locator(".status-chip"), first.locator(".task-menu")],
    [first.locator(".project-chip"), first.locator(".task-menu")],
    [second.locator(".status-chip"), second.locator(".task-menu")],
  ];
  for (const [chip, menu] of steps) {
    await chip.focus();
    await page.keyboard.press("Enter");
    await menu.waitFor();
    assert.equal(await open(), 1);
    assert.equal(await chip.getAttribute("aria-expanded"), "true");
  }
  assert.equal(await first.locator(".status-chip").getAttribute("aria-expanded"), "false");
  assert.equal(await first.locator(".project-chip").getAttribute("aria-expanded"), "false");
});

test("a status chosen from the keyboard leaves the focus on the status chip", async (t) => {
  const { ws: workspace, page, work } = await openWork(t, ["Write report"]);
  const id = work.ids["Write report"];
  const chip = card(page, id).locator("> .task-card .status-chip");
  await chip.focus();
  await page.keyboard.press("Enter");
  const menu = card(page, id).locator("> .task-card .task-menu");
  await menu.waitFor();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal((await page.evaluate(() => document.activeElement?.textContent ?? "")).trim(), "In progress");
  await page.keyboard.press("Enter");
  await menu.waitFor({ state: "detached" });
  await settledTask(workspace, id, (task) => assert.equal(task.status, "in_progress"));
  await eventually(async () => assert.equal((await chip.textContent()).trim(), "In progress"));
  assert.ok(await focusIs(page, `[data-task-id="${id}"] > .task-card .status-chip`));
});

test("the event card's delete confirmation: Cancel keeps the task and gives the focus back, Delete removes it", async (t) => {
  const { ws: workspace, page, work } = await openWork(t, ["Write report"]);
  const id = work.ids["Write report"];
  await chooseView(page, "board");
  await card(page, id).click();
  const eventCard = page.locator("dialog[open].event-card");
  await eventCard.waitFor();
  const confirm = page.locator("dialog[open].delete-confirm");

  await eventCard.locator(".card-delete").click();
  await confirm.waitFor();
  assert.equal((await confirm.locator(".dialog-heading").textContent()).trim(), "Delete task?");
  assert.equal((await confirm.locator(".confirm-cancel").textContent()).trim(), "Cancel");
  assert.equal((await confirm.locator(".confirm-accept").textContent()).trim(), "Delete");
  assert.ok(await focusIs(page, "dialog.delete-confirm .confirm-cancel"), "Cancel starts with the focus");
  await confirm.locator(".confirm-cancel").click();
  await confirm.waitFor({ state: "detached" });
  assert.ok(await focusIs(page, "dialog.event-card .card-delete"), "the focus is back on Delete task");
  assert.equal(await eventCard.count(), 1, "only the confirmation closed");

  // Escape, too, closes only the confirmation.
  await page.keyboard.press("Enter");
  await confirm.waitFor();
  await page.keyboard.press("Escape");
  await confirm.waitFor({ state: "detached" });
  assert.equal(await eventCard.count(), 1);
  assert.equal((await taskOf(workspace, id)).deleted, false);

  await eventCard.locator(".card-delete").click();
  await confirm.locator(".confirm-accept").click();
  await eventCard.waitFor({ state: "detached" });
  await settledTask(workspace, id, (task) => assert.equal(task.deleted, true));
  await card(page, id).waitFor({ state: "detached" });
});

test("a confirmation opened again right after Cancel stays open", async (t) => {
  const { page, work } = await openWork(t, ["Write report"]);
  await chooseView(page, "board");
  await card(page, work.ids["Write report"]).click();
  const eventCard = page.locator("dialog[open].event-card");
  await eventCard.waitFor();
  await eventCard.locator(".card-delete").click();
  const confirm = page.locator("dialog[open].delete-confirm");
  await confirm.waitFor();

  // Cancel, then Delete task again before the browser has reported the closing;
  // then wait for that report (the close event) to have been handled.
  await page.evaluate(async () => {
    const dialog = document.querySelector("dialog.delete-confirm");
    // Registered after the page's own listeners, so it runs after them.
    const reported = new Promise((resolve) => dialog.addEventListener("close", resolve, { once: true }));
    document.querySelector("dialog.delete-confirm .confirm-cancel").click();
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    if (dialog.open) throw new Error("Cancel did not close the confirmation");
    document.querySelector("dialog.event-card .card-delete").click();
    const late = new Promise((_, reject) => setTimeout(() => reject(new Error("no close event within 10 s")), 10000));
    await Promise.race([reported, late]);
  });
  assert.equal(await confirm.count(), 1, "the confirmation is open");
  assert.equal((await confirm.locator(".confirm-cancel").textContent()).trim(), "Cancel");
});
