// Everything the desktop host asks of the operating system and of the
// web-view shell. The host's logic (command table, notch panel, quick-task
// bar, shortcut, tray, pasteboard, links) is portable C++ over this
// interface; the Linux layer (GTK 3, WebKitGTK 4.1, X11) implements it, and
// testing/fake_platform.h is the in-memory one the tests drive.
// Abstract so it can be faked out for tests.
//
// Threads. Unless a method says otherwise, call it on the main thread (the
// thread running the GUI event loop); the host does. Callbacks the host hands
// over (shortcut, tray, outside click, timers, posted work) must be run on the
// main thread too. The exceptions, callable from any thread: is_main_thread,
// post_to_main_thread and now.
//
// Windows are named by label ("notch", "quick-task", "main"). A window
// operation on a label that has no window, or whose native window cannot be
// reached (not yet realised, already destroyed), does nothing; a query then
// answers false or nullopt. The host never needs to tell these cases apart.
//
// Geometry is in logical points, y upwards (geometry.h); convert at this edge.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/host/geometry.h"
#include "native/host/status.h"

namespace wendrix::host {

// A window the shell creates, each hosting one web view.
struct WindowConfig {
  std::string label;
  std::string page;   // page address relative to the interface's assets: "index.html?surface=notch"
  std::string title;  // window title (also what a window list would show)
  double width = 0;   // inner size, points
  double height = 0;
  double min_width = 0;  // smallest inner size the user may resize to; 0: no limit
  double min_height = 0;
  std::optional<Point> top_left;  // nullopt: wherever the platform puts new windows
  bool visible = false;           // shown at creation
  bool decorations = true;        // title bar and borders
  bool transparent = false;       // window and web view background fully transparent (RGBA visual)
  bool always_on_top = false;
  bool all_workspaces = false;    // shown on every workspace (X11: sticky)
};

enum class WindowLevel {
  normal,
  // Above every other window: panels, docks, menu bars and full-screen
  // windows included (macOS NSScreenSaverWindowLevel, 1000; X11: keep-above,
  // stacked over full-screen windows as far as the window manager allows).
  above_all,
};

// The look and manners of an overlay window, applied as a whole.
struct OverlayStyle {
  WindowLevel level = WindowLevel::normal;
  bool opaque = true;   // false: pixels the page leaves transparent show what lies behind
  bool shadow = true;   // a drop shadow drawn by the system or compositor
  // false: the window stays on screen when another application becomes active
  // and is not hidden when the application is hidden.
  bool hides_when_inactive = false;
  bool ignores_mouse = false;  // true: clicks pass through to the windows below
  bool animated = true;        // false: appears and disappears without a system animation
};

// How a window relates to workspaces (macOS Spaces, X11 virtual desktops).
// Both behaviours also keep the window out of window cycling (Alt-Tab),
// taskbars and pagers, and let it stand beside a full-screen window.
enum class WorkspaceBehaviour {
  // Resting: on every workspace (X11: sticky).
  all_workspaces,
  // Moving: the window belongs to one workspace, and ordering it front brings
  // it to the active one (X11: not sticky; ordering front moves it to the
  // current desktop). The host switches to this only around ordering front.
  move_to_active_workspace,
};

// A system-wide keyboard shortcut: modifiers plus one key.
struct Shortcut {
  bool alt = false;  // Option on macOS
  bool control = false;
  bool shift = false;
  bool super = false;  // Command on macOS
  std::string key;     // X keysym name of the physical key: "space"
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { pressed, released };

struct TrayMenuItem {
  std::string id;    // reported to the menu handler when chosen
  std::string text;  // shown as is, in every interface language
  bool enabled = true;
};

// The status icon. Its image is the application's default window icon (the
// 32 x 32 RGBA icon of the build), shown in colour, not as a template.
struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;  // in this order
  bool menu_on_left_click = false;  // false: the menu opens on the secondary click only
};

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

// What happened on the tray icon. For `click`, `state` tells whether it is
// reported on the press or on the release; a platform that only knows
// "activated" (GtkStatusIcon::activate) reports {click, left, up}.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Application -------------------------------------------------------

  // Makes the application an accessory: no Dock icon or taskbar entry, no
  // menu bar of its own. Linux: usually nothing to do beyond the per-window
  // taskbar hints; success.
  virtual Status become_accessory_app() = 0;

  // The primary display's frame. nullopt when the system reports none (a
  // display-less session); a failure when the query itself failed.
  virtual Result<std::optional<Rect>> primary_display() = 0;

  // The per-user configuration directory of the application
  // (Linux: $XDG_CONFIG_HOME/app.wendrix.client, ~/.config when unset, as
  // wendrix::config_dir() resolves it); nullopt when it cannot be resolved.
  // The directory need not exist.
  virtual std::optional<std::filesystem::path> config_dir() = 0;

  // The user's autostart entry of the application, which the session runs at
  // login (Linux: $XDG_CONFIG_HOME/autostart/wendrix.desktop, ~/.config when
  // unset); nullopt when it cannot be resolved. Neither it nor its directory
  // need exist.
  virtual std::optional<std::filesystem::path> autostart_file() = 0;

  // What starts this installation of the application, as a desktop entry's
  // Exec value (the `wendrix` launcher beside the running program).
  virtual std::string launch_command() = 0;

  // Ends the process with `status`: the event loop stops at once and the
  // process exits once the workspace is closed. Returns to its caller.
  virtual void exit_process(int status) = 0;

  // --- Threads and time ----------------------------------------------------

  // True on the main thread. Any thread.
  virtual bool is_main_thread() = 0;

  // Queues `work` to run later on the main thread's event loop and returns
  // without waiting for it (GLib: g_main_context_invoke / g_idle_add).
  // A failure's text when it cannot be queued. Any thread.
  virtual Status post_to_main_thread(std::function<void()> work) = 0;

  // The monotonic clock (std::chrono::steady_clock). Any thread.
  virtual std::chrono::steady_clock::time_point now() = 0;

  // Runs `work` once on the main thread after `delay` (GLib: g_timeout_add).
  virtual void start_timer(std::chrono::milliseconds delay, std::function<void()> work) = 0;

  // --- Windows -------------------------------------------------------------

  // Creates the window with its web view, which starts loading `config.page`.
  // A failure's text when it cannot be created.
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) = 0;
  // Closes the window and its web view for good.
  virtual Status destroy_window(std::string_view label) = 0;

  virtual void set_overlay_style(std::string_view label, const OverlayStyle& style) = 0;
  virtual void set_workspace_behaviour(std::string_view label, WorkspaceBehaviour behaviour) = 0;

  // The window is shown (mapped), on whatever workspace.
  virtual bool is_visible(std::string_view label) = 0;
  // The window is shown and on the active workspace, so the user can see it
  // (X11: mapped, and sticky or on the current desktop).
  virtual bool is_on_active_workspace(std::string_view label) = 0;

  // Window opacity, 0 (invisible) to 1 (as drawn).
  virtual void set_alpha(std::string_view label, double alpha) = 0;
  // Shows the window above the others without activating the application or
  // giving the window keyboard focus; the focused window keeps it.
  virtual void order_front_regardless(std::string_view label) = 0;
  // Shows the window above the others and makes it the key window: it gets
  // keyboard focus, so its page's text fields receive typing, even though the
  // window has no decorations.
  virtual void make_key_and_order_front(std::string_view label) = 0;
  // Hides the window (it keeps its page). When the native window cannot be
  // reached, falls back to hiding it through the shell, and answers that
  // fallback's failure text if it fails.
  virtual Status order_out(std::string_view label) = 0;

  // Keeps the keys typed from now on for the window, which is being shown
  // with the keyboard focus, until it has the focus, and then hands them to
  // it in the order typed: however long the window system takes to map and
  // focus the window, nothing typed right after the shortcut is lost to
  // whichever window had the focus. Gives up after a short while, or when the
  // window is hidden, handing over what it kept.
  virtual void hold_keys_for(std::string_view label) = 0;

  // Moves the window so that its top-left corner is at `top_left`; the size
  // is unchanged.
  virtual void set_top_left(std::string_view label, Point top_left) = 0;
  // The frame of the screen the window is currently on; nullopt when it is on
  // none (or was never placed).
  virtual std::optional<Rect> window_screen(std::string_view label) = 0;

  // --- Screens and pointer -------------------------------------------------

  // Every screen's frame, in the system's order (monitor number order).
  virtual std::vector<Rect> screens() = 0;
  // The screen the system regards as current: the one holding the focused
  // window, else the primary monitor; nullopt when there is no screen.
  virtual std::optional<Rect> main_screen() = 0;
  // Where the pointer is now, on whichever screen.
  virtual Point pointer_location() = 0;

  // --- Pages ---------------------------------------------------------------

  // Delivers the event `name` to every window's page; a page that subscribed
  // to `name` receives an object whose `payload` member holds `payload` (null
  // for events without one). A failure's text when it cannot be delivered.
  virtual Status emit_event(std::string_view name, const nlohmann::ordered_json& payload) = 0;

  // Runs `script` in the window's page without waiting for its result.
  virtual Status run_script(std::string_view label, std::string_view script) = 0;

  // --- Pasteboard (the system clipboard; X11: the CLIPBOARD selection) -----

  // A counter that changes each time the clipboard's content changes, by this
  // or any other application; never decreases. Reading it must be cheap: the
  // host polls it and reads the content only when it has changed. Linux: a
  // count of the CLIPBOARD selection's owner changes (GtkClipboard
  // "owner-change", or XFixes selection notifications).
  virtual std::int64_t pasteboard_change_count() = 0;
  // True when the current content is marked as a secret by a password
  // manager: it offers the type "x-kde-passwordManagerHint" whose data is
  // "secret".
  virtual bool pasteboard_is_secret() = 0;
  // The content as plain UTF-8 text exactly as offered (not trimmed);
  // nullopt when there is no text (an image, files, an empty clipboard).
  virtual std::optional<std::string> pasteboard_text() = 0;
  // Clears the clipboard, then offers `text` as its plain-text content, owned
  // by this application. false when that is refused (the clipboard may then
  // be left cleared).
  virtual bool write_pasteboard_text(std::string_view text) = 0;

  // --- Shortcut, tray, outside clicks --------------------------------------

  // Registers a system-wide shortcut, delivered whichever application has
  // focus; `handler` is called on the main thread for every press and, where
  // the system reports it, every release. A press held down is one press:
  // the system's auto-repeat of a held shortcut is not reported. A failure's
  // text when the system refuses (another application holds the key
  // combination).
  virtual Status register_global_shortcut(const Shortcut& shortcut,
                                          std::function<void(ShortcutState)> handler) = 0;

  // Shows the status icon with its menu. `on_menu_item` gets the chosen
  // item's id; `on_icon_event` gets what happens on the icon itself. Both on
  // the main thread. A failure's text when it cannot be built.
  virtual Status install_tray_icon(const TrayConfig& config, std::function<void(std::string_view item_id)> on_menu_item,
                                   std::function<void(const TrayIconEvent&)> on_icon_event) = 0;

  // Calls `on_click` on the main thread for every press of the left mouse
  // button delivered to another application's window; presses inside this
  // application's own windows are not reported. Installed once, never
  // removed. Where the display offers no way to watch such clicks (X11
  // without the RECORD extension), no click is ever reported.
  virtual void install_outside_click_monitor(std::function<void()> on_click) = 0;

  // --- Programs ------------------------------------------------------------

  // Starts `argv[0]` (looked up in PATH) with the arguments `argv`, no shell
  // in between, and returns without waiting for it: some programs (a URL
  // opener that waits for the browser) run for a long time, and the main
  // thread must keep answering meanwhile. `on_exit` runs later, once, on the
  // main thread, with the program's exit status (non-zero when it was killed
  // by a signal), or with the operating system's text when it could not be
  // started. process_runner.h has the POSIX pieces to build it from.
  virtual void run_program(const std::vector<std::string>& argv, std::function<void(Result<int>)> on_exit) = 0;
};

}  // namespace wendrix::host
