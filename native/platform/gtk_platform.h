// The desktop host's platform on Linux: GTK 3 windows each holding a
// WebKitGTK web view, X11 through GDK (EWMH window states and desktops,
// RECORD for clicks in other applications), keybinder for the global
// shortcut, a StatusNotifierItem tray with a GtkStatusIcon (XEmbed) fallback and the CLIPBOARD selection.
//
// Coordinates: GDK's root coordinates (y down) are flipped about the primary
// monitor's bottom edge at this edge and nowhere else.
//
// Besides the Platform interface it carries the pages' channels: messages
// from pages go to the handler given to the constructor; store events go to
// one window's page with deliver_to_page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <set>
#include <memory>
#include <string>

#include "native/host/platform.h"
#include "native/platform/main_thread_queue.h"
#include "native/platform/web_shell.h"

namespace wendrix::platform {

class Pasteboard;
class OutsideClicks;
class Tray;
class ShortcutPortal;
class KeyRouter;

class GtkPlatform final : public host::Platform {
 public:
  // A page's window started loading a (new) page: whatever it subscribed to is gone.
  using OnPageLoading = std::function<void(std::string_view label)>;

  // On the main thread, after gtk_init on an X11 display.
  GtkPlatform(WebShell::OnMessage on_message, OnPageLoading on_page_loading);
  ~GtkPlatform() override;

  // The status exit_process asked for once the loop has ended; 0 otherwise.
  int exit_status() const { return exit_status_; }

  // Called on the main thread with true when the first of the windows is
  // shown (mapped by the X server) and with false when the last one is
  // hidden; the sync tick runs only while one is shown.
  void on_shown_changed(std::function<void(bool any_shown)> listener) { on_shown_changed_ = std::move(listener); }

  // Hands `message_json` (one JSON object as text) to window.__wendrixReceive
  // in the page of `label`; nothing when there is no such window.
  void deliver_to_page(std::string_view label, const std::string& message_json);

  // --- host::Platform ------------------------------------------------------
  host::Status become_accessory_app() override;
  host::Result<std::optional<host::Rect>> primary_display() override;
  std::optional<std::filesystem::path> config_dir() override;
  std::optional<std::filesystem::path> autostart_file() override;
  std::string launch_command() override;
  void exit_process(int status) override;
  bool is_main_thread() override;
  host::Status post_to_main_thread(std::function<void()> work) override;
  std::chrono::steady_clock::time_point now() override;
  void start_timer(std::chrono::milliseconds delay, std::function<void()> work) override;
  host::Status create_window(const host::WindowConfig& config) override;
  bool has_window(std::string_view label) override;
  host::Status destroy_window(std::string_view label) override;
  void set_overlay_style(std::string_view label, const host::OverlayStyle& style) override;
  void set_workspace_behaviour(std::string_view label, host::WorkspaceBehaviour behaviour) override;
  bool is_visible(std::string_view label) override;
  bool is_on_active_workspace(std::string_view label) override;
  void set_alpha(std::string_view label, double alpha) override;
  void order_front_regardless(std::string_view label) override;
  void make_key_and_order_front(std::string_view label) override;
  host::Status order_out(std::string_view label) override;
  void hold_keys_for(std::string_view label) override;
  void set_top_left(std::string_view label, host::Point top_left) override;
  std::optional<host::Rect> window_screen(std::string_view label) override;
  std::vector<host::Rect> screens() override;
  std::optional<host::Rect> main_screen() override;
  host::Point pointer_location() override;
  host::Status emit_event(std::string_view name, const nlohmann::ordered_json& payload) override;
  host::Status run_script(std::string_view label, std::string_view script) override;
  std::int64_t pasteboard_change_count() override;
  bool pasteboard_is_secret() override;
  std::optional<std::string> pasteboard_text() override;
  bool write_pasteboard_text(std::string_view text) override;
  host::Status register_global_shortcut(const host::Shortcut& shortcut,
                                        std::function<void(host::ShortcutState)> handler) override;
  host::Status install_tray_icon(const host::TrayConfig& config,
                                 std::function<void(std::string_view item_id)> on_menu_item,
                                 std::function<void(const host::TrayIconEvent&)> on_icon_event) override;
  void install_outside_click_monitor(std::function<void()> on_click) override;
  void run_program(const std::vector<std::string>& argv, std::function<void(host::Result<int>)> on_exit) override;

 private:
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Made override-redirect to be placed; ordinary again when next mapped.
    bool held_position = false;
  };

  Window* find(std::string_view label);
  // The y-down coordinate of the primary monitor's bottom edge.
  double flip_axis();
  // Override-redirect at `top_left` (y-down pixels), or ordinary again when nullopt.
  static void hold_x11_position(GtkWidget* window, std::optional<host::Point> top_left);
  bool inside_own_window(double x, double y);
  void evaluate(WebKitWebView* view, const std::string& script);
  void set_shown(const std::string& label, bool shown);

  MainThreadQueue main_;
  WebShell web_;
  OnPageLoading on_page_loading_;
  std::map<std::string, Window, std::less<>> windows_;
  std::set<std::string, std::less<>> shown_;  // labels of the mapped windows
  std::function<void(bool)> on_shown_changed_;
  std::unique_ptr<KeyRouter> keys_;
  std::unique_ptr<Pasteboard> pasteboard_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<OutsideClicks> outside_clicks_;
  std::function<void()> on_outside_click_;
  std::function<void(host::ShortcutState)> shortcut_handler_;
  std::string shortcut_accelerator_;
  std::unique_ptr<ShortcutPortal> shortcut_portal_;
  // The X11 grab: the shortcut everywhere on X11; under Wayland (`wayland`
  // holds why the portal is not used) only while an X11 window has the focus,
  // which one line on standard error says, and never a failure.
  host::Status grab_shortcut(const host::Shortcut& shortcut, const std::optional<std::string>& wayland);
  int exit_status_ = 0;
};

}  // namespace wendrix::platform
