// The shared primitives rendered to HTML through the real shell context: names,
// roles and states a view relies on. Pressing, Escape, focus and the one open
// menu are driven in the browser (e2e/tests/ui_primitives.test.mjs).
import { describe, expect, it } from "vitest";
import { defineComponent, h, ref } from "vue";
import { renderView } from "../shell/testing/renderView";
import ConfirmDialog from "./ConfirmDialog.vue";
import IconButton from "./IconButton.vue";
import ItemMenu from "./ItemMenu.vue";
import type { Menu } from "./menu";
import MenuItem from "./MenuItem.vue";
import MenuPopup from "./MenuPopup.vue";

const all = (html: string, pattern: RegExp) => [...html.matchAll(pattern)].map((m) => m[1]);

describe("icon button", () => {
  it.each([
    [{ label: "Add subtask" }, '<button type="button" class="icon-button" aria-label="Add subtask">'],
    [{ label: "Add subtask", tooltip: true }, '<button type="button" class="icon-button" title="Add subtask" aria-label="Add subtask">'],
    [{ label: "New section", size: "medium" }, '<button type="button" class="icon-button icon-button-medium" aria-label="New section">'],
    [{ label: "Close", size: "large" }, '<button type="button" class="icon-button icon-button-large" aria-label="Close">'],
  ])("%j", async (props, opening) => {
    const html = await renderView(IconButton, props);
    expect(html.startsWith(opening)).toBe(true);
  });

  it("keeps a view's own class and shows its sign", async () => {
    const html = await renderView(defineComponent(() => () => h(IconButton, { label: "Delete", class: "delete-button" }, () => "×")), {});
    expect(html).toMatch(/^<button type="button" class="icon-button delete-button" aria-label="Delete">(<!--\[-->)?×(<!--\]-->)?<\/button>$/);
  });
});

describe("confirm dialog", () => {
  const props = { heading: "Delete task", note: "This cannot be undone.", cancelLabel: "Cancel", confirmLabel: "Delete" };

  it("holds nothing while closed", async () => {
    const html = await renderView(ConfirmDialog, { ...props, open: false });
    expect(html).toMatch(/^<dialog class="modal confirm-dialog"/);
    expect(html).not.toContain("Delete task");
    expect(html).not.toContain("<button");
  });

  it("asks its question with Cancel focused first and the danger button beside it", async () => {
    const html = await renderView(ConfirmDialog, { ...props, open: true }, { locale: "ru" });
    const headingId = all(html, /<h2 id="([^"]+)" class="dialog-heading"[^>]*>Delete task\?</g)[0];
    expect(headingId).toBeTruthy();
    expect(html).toContain(`aria-labelledby="${headingId}"`);
    expect(html).toMatch(/class="icon-button icon-button-large dialog-close" aria-label="Закрыть"[^>]*>(<!--\[-->)?×</);
    expect(html).toMatch(/class="confirm-note"[^>]*>This cannot be undone\.</);
    expect(all(html, /class="(button-[a-z]+ confirm-[a-z]+)[^"]*"/g)).toEqual(["button-secondary confirm-cancel", "button-danger confirm-accept"]);
    expect(html).toMatch(/class="button-secondary confirm-cancel" autofocus/);
    expect(html).not.toMatch(/confirm-accept" disabled/);
    expect(html).not.toContain("confirm-error");
    expect(html).not.toContain("confirm-icon");
  });

  it("while busy refuses a second confirm and shows a failure as one line", async () => {
    const html = await renderView(ConfirmDialog, { ...props, open: true, busy: true, error: "Request failed: 500" });
    expect(html).toMatch(/class="button-danger confirm-accept" disabled/);
    expect(html).toMatch(/class="confirm-error dialog-error error-line" role="alert"[^>]*>Request failed: 500</);
  });

  it("shows an icon tile only when given one", async () => {
    const view = defineComponent(() => () => h(ConfirmDialog, { ...props, open: true }, { icon: () => h("svg", { class: "sign" }) }));
    const html = await renderView(view, {});
    expect(html).toMatch(/<div class="confirm-icon"[^>]*>(<!--\[-->)?<svg class="sign"/);
  });
});

describe("menus", () => {
  it("an item menu starts closed: only its \"···\" button, which says it opens a menu", async () => {
    const html = await renderView(ItemMenu, {});
    expect(html).toMatch(/^<div class="item-menu"[^>]*><button type="button" class="more-button" aria-haspopup="menu" aria-expanded="false"[^>]*> ··· <\/button>/);
    expect(html).not.toContain("menu-popup");
  });

  it("an open menu lists its commands: choices with their state, destructive ones marked", async () => {
    const menu: Menu = { open: ref(true), toggle() {}, close() {}, onKeydown() {} };
    const view = defineComponent(() => {
      return () =>
        h(MenuPopup, { menu, align: "end" }, () => [
          h(MenuItem, { checked: true }, () => "New"),
          h(MenuItem, { checked: false }, () => "Done"),
          h(MenuItem, { danger: true }, () => "Delete"),
        ]);
    });
    const html = await renderView(view, {});
    expect(html).toMatch(/^<div class="menu-popup menu-popup-end" role="menu"/);
    expect(all(html, /<button ([^>]*)>/g)).toEqual([
      'type="button" role="menuitemradio" class="menu-item current" aria-checked="true"',
      'type="button" role="menuitemradio" class="menu-item" aria-checked="false"',
      'type="button" role="menuitem" class="menu-item menu-item-danger"',
    ]);
  });
});
