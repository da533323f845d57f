// The shell's views rendered to HTML through the real workspace and shell
// context: what each state shows, in either language.
import { describe, expect, it } from "vitest";
import LogoutConfirmDialog from "./dialogs/LogoutConfirmDialog.vue";
import AuthDialog from "./dialogs/AuthDialog.vue";
import ServicesScreen from "./ServicesScreen.vue";
import SettingsModule from "./settings/SettingsModule.vue";
import TabBar from "./TabBar.vue";
import { renderView } from "./testing/renderView";
import WorkspaceShell from "./WorkspaceShell.vue";

/** Every match of `pattern`'s first group, in document order. */
const all = (html: string, pattern: RegExp) => [...html.matchAll(pattern)].map((m) => m[1]);
const tabLabels = (html: string) => all(html, /role="tab"[^>]*>([^<]*)</g);

describe("tab bar", () => {
  const props = { module: "calendar", syncState: "error", panelId: "panel" };

  it("shows the seven tabs in order, the current one selected, and the sync label", async () => {
    const html = await renderView(TabBar, props);
    expect(tabLabels(html)).toEqual(["Notes", "Tasks", "Calendar", "Clipboard", "Codes", "Translator", "Settings"]);
    expect(all(html, /aria-selected="(true|false)"/g).join(" ")).toBe("false false true false false false false");
    expect(html).toMatch(/id="tab-calendar"[^>]*class="active tab"[^>]*tabindex="0"/);
    expect(html).toMatch(/class="sync-button" data-state="error" aria-label="Sync error"/);
    expect(html).toContain('<span class="sync-label"');
    expect(html).not.toContain("tab-back");
  });

  it("in the narrow layout has a back button and hides the sync label, not its name", async () => {
    const html = await renderView(TabBar, props, { narrow: true, locale: "ru" });
    expect(html).toMatch(/class="icon-button tab-back" aria-label="Сервисы"/);
    expect(tabLabels(html)[0]).toBe("Заметки");
    expect(html).toMatch(/aria-label="Ошибка синхронизации"/);
    expect(html).not.toContain('class="sync-label"');
  });

  it.each([
    ["offline", 2],
    ["idle", 1],
    ["syncing", 1],
  ])("the cloud is crossed out only when offline (%s)", async (syncState, paths) => {
    const html = await renderView(TabBar, { ...props, syncState });
    const icon = html.slice(html.indexOf("cloud-icon"), html.indexOf("</svg>", html.indexOf("cloud-icon")));
    expect(icon.match(/<path/g)).toHaveLength(paths);
  });
});

describe("sync status details", () => {
  const props = { module: "notes", syncState: "error", panelId: "panel" };
  const title = (html: string) => all(html, /class="sync-button"[^>]*title="([^"]*)"/g)[0];

  it("tells why the sync failed and which records the server refused", async () => {
    const html = await renderView(TabBar, props, {
      store: {
        syncState: "error",
        syncError: "Invalid token.",
        syncRefused: [
          { kind: "note", id: "n1", reason: "Too large to sync" },
          { kind: "task", id: "t1", reason: "The server refused it: id must be short" },
        ],
      },
    });
    expect(title(html)).toBe(
      "Sync error\nInvalid token.\nNot synced: 2\n• Too large to sync\n• The server refused it: id must be short",
    );
    expect(html).toMatch(/class="sync-refused" aria-label="Not synced: 2"[^>]*>\s*2\s*</);
  });

  it("shows only the label when all is well", async () => {
    const html = await renderView(TabBar, { ...props, syncState: "idle" }, { store: { syncError: "old news" } });
    expect(title(html)).toBe("Synced");
    expect(html).not.toContain("sync-refused");
  });
});

describe("workspace shell", () => {
  const props = { module: "settings", folded: false, syncState: "idle", notice: "" };

  it("mounts the current module's view in the tab panel", async () => {
    const html = await renderView(WorkspaceShell, props);
    expect(html).toMatch(/role="tabpanel" aria-labelledby="tab-settings"/);
    expect(html).toContain('class="settings-module"');
  });

  it("while folded on the notch is an empty, see-through frame", async () => {
    const html = await renderView(WorkspaceShell, { ...props, folded: true }, { surface: "notch" });
    expect(html).toMatch(/^<div class="workspace-shell is-notch is-folded"/);
    expect(html).not.toContain("tab-bar");
  });

  it("mounts the notes view for the notes tab", async () => {
    const html = await renderView(WorkspaceShell, { ...props, module: "notes" });
    expect(html).toMatch(/role="tabpanel" aria-labelledby="tab-notes"[^>]*><section class="notes-module" aria-label="Notes"/);
  });

  it("mounts the calendar view for the calendar tab", async () => {
    const html = await renderView(WorkspaceShell, { ...props, module: "calendar" });
    expect(html).toMatch(/role="tabpanel" aria-labelledby="tab-calendar"[^>]*><section class="calendar-module" aria-label="Calendar"/);
  });

  it.each([
    ["clipboard", "clipboard-module", "clipboard-title"],
    ["codes", "codes-module", "codes-title"],
  ])("mounts the %s view for its tab", async (module, view, title) => {
    const html = await renderView(WorkspaceShell, { ...props, module });
    expect(html).toMatch(
      new RegExp(`role="tabpanel" aria-labelledby="tab-${module}"[^>]*><section class="${view}" aria-labelledby="${title}"`),
    );
  });

  it("mounts the translator view for its tab", async () => {
    const html = await renderView(WorkspaceShell, { ...props, module: "translator" });
    expect(html).toMatch(/role="tabpanel" aria-labelledby="tab-translator"[^>]*><section class="translator" aria-label="Translator"/);
  });

  it("shows a notice as one line", async () => {
    const html = await renderView(WorkspaceShell, { ...props, notice: "Vault is locked" });
    expect(html).toMatch(/class="shell-notice" role="alert"[^>]*><span class="error-line"[^>]*>Vault is locked</);
  });
});

describe("settings module", () => {
  it.each([
    ["en", "dark", null, ["Language", "EN", "Theme", "Dark", "Sign in", "→"]],
    ["ru", "light", { user: { id: 1 } }, ["Язык", "RU", "Тема", "Светлая", "Выйти", "→"]],
  ] as const)("in %s, %s, session %j shows its rows", async (locale, theme, session, rows) => {
    const html = await renderView(SettingsModule, { module: "settings" }, { locale, theme, store: { session } });
    expect(all(html, /class="settings-row-(?:label|value)"[^>]*>([^<]*)</g)).toEqual(rows);
  });

  it.each(["quick-task", "toggle-window"] as const)("marks the current shortcut action %s", async (action) => {
    const html = await renderView(SettingsModule, { module: "settings" }, { shortcutAction: action });
    expect(all(html, /data-action="([a-z-]+)" aria-pressed="true"/g)).toEqual([action]);
  });
});

describe("services screen", () => {
  it("offers one numbered card per module with label and tagline", async () => {
    const html = await renderView(ServicesScreen, {});
    expect(all(html, /class="service-card-number"[^>]*>(\d+)</g)).toEqual(["01", "02", "03", "04", "05", "06", "07"]);
    expect(all(html, /class="service-card" data-module="([a-z]+)"/g)).toEqual([
      "notes", "tasks", "calendar", "clipboard", "codes", "translator", "settings",
    ]);
    expect(html).toContain("Everything you need.");
    expect(html).toContain("Nothing you don’t.");
  });
});

describe("account dialogs", () => {
  it("sign-in opens on the e-mail step with a required, focused e-mail field", async () => {
    const html = await renderView(AuthDialog, { open: true }, { locale: "ru" });
    expect(html).toMatch(/<h2 id="auth-title"[^>]*>Войти</);
    expect(html).toMatch(/<form class="auth-form" data-step="email"/);
    expect(html).toMatch(/<input id="auth-email"[^>]*type="email"[^>]*placeholder="name@example.com" required autofocus/);
    expect(html).toMatch(/type="submit"[^>]*>Отправить код</);
    expect(html).not.toContain("auth-error");
  });

  it("sign-out asks with the heading and a note, and shows a failure", async () => {
    const html = await renderView(LogoutConfirmDialog, { open: true, busy: true, error: "Request failed: 500" });
    const headingId = all(html, /<h2 id="([^"]+)"[^>]*>Sign out\?</g)[0];
    expect(html).toMatch(new RegExp(`<dialog class="modal confirm-dialog logout-dialog" aria-labelledby="${headingId}"`));
    expect(html).toContain(">Local only<");
    expect(html).toMatch(/class="confirm-error[^"]*" role="alert"[^>]*>Request failed: 500</);
    expect(all(html, /class="button-secondary confirm-cancel" autofocus[^>]*>\s*([^<]*?)\s*</g)).toEqual(["Close"]);
    expect(html).toMatch(/class="button-danger confirm-accept" disabled[^>]*>\s*Sign out\s*</);
  });
});
