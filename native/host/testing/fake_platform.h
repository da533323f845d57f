// An in-memory Platform for the host's tests.
//
// It keeps a simple model of windows, screens, pointer, pasteboard and clock
// that tests script through public members, and records every call that
// changes something (`calls`, one line each, e.g. "order_front_regardless
// notch") plus the emitted events and run scripts.
//
// The "main thread" is the test's own thread: `on_main_thread` says whether a
// call counts as made on it. Posted work and timers do not run by themselves:
// run_posted() runs the queued work as on the main thread; advance() moves
// the clock and fires the timers that come due.
//
// Workspace model: a shown window is on the active workspace until
// move_to_other_workspace() or switch_workspace(); ordering a hidden window
// front puts it on the active workspace; ordering a window that shows on
// another workspace front brings it back only under
// WorkspaceBehaviour::move_to_active_workspace, as with macOS Spaces.
//
// Stacking and typing: ordering a window front puts it above the others
// (`raised`); typed keys go to the key window, or, after hold_keys_for, are
// kept for that window until it becomes key or is hidden.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native/host/platform.h"

namespace wendrix::host {

struct FakeWindow {
  WindowConfig config;
  bool visible = false;
  bool on_active_workspace = true;  // meaningful while visible
  bool key = false;
  double alpha = 1.0;
  std::optional<Point> top_left;  // from the WindowConfig, then from set_top_left
  std::optional<OverlayStyle> style;
  WorkspaceBehaviour behaviour = WorkspaceBehaviour::all_workspaces;
  std::optional<Rect> screen;  // what window_screen answers
  std::uint64_t raised = 0;     // the higher, the nearer the front
  std::optional<std::string> order_out_failure;  // order_out fails with this text
};

struct EmittedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

class FakePlatform final : public Platform {
 public:
  FakePlatform();

  // --- Scripted world ------------------------------------------------------
  bool on_main_thread = true;
  std::optional<std::string> post_failure;

  Result<std::optional<Rect>> display{std::optional<Rect>(Rect{0, 0, 1440, 900})};
  std::optional<std::string> accessory_failure;
  std::optional<std::filesystem::path> configuration_dir;
  std::optional<std::filesystem::path> autostart_entry_file;  // what autostart_file answers
  std::string launcher = "/opt/wendrix/bin/wendrix";         // what launch_command answers
  std::vector<Rect> screen_frames{Rect{0, 0, 1440, 900}};
  std::optional<Rect> main_screen_frame{Rect{0, 0, 1440, 900}};
  Point pointer{720, 450};

  std::map<std::string, std::string, std::less<>> create_failures;  // label -> text
  std::optional<std::string> emit_failure;
  std::optional<std::string> script_failure;
  std::optional<std::string> shortcut_failure;
  std::optional<std::string> tray_failure;

  std::int64_t change_count = 1;
  std::optional<std::string> clipboard_text;
  bool clipboard_secret = false;
  bool refuse_clipboard_writes = false;

  // --- Recorded ------------------------------------------------------------
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::string> calls;
  std::vector<EmittedEvent> events;
  std::vector<std::pair<std::string, std::string>> scripts;  // label, script
  std::vector<std::vector<std::string>> programs;
  int clipboard_text_reads = 0;
  int clipboard_secret_checks = 0;
  bool accessory = false;
  std::optional<int> exit_status;
  std::optional<std::string> keys_held_for;  // label, from hold_keys_for until handed over
  std::optional<Shortcut> registered_shortcut;
  std::function<void(ShortcutState)> shortcut_handler;
  std::optional<TrayConfig> tray;
  std::function<void(std::string_view)> tray_menu_handler;
  std::function<void(const TrayIconEvent&)> tray_icon_handler;
  std::function<void()> outside_click_handler;
  int outside_click_monitors = 0;

  // When set, every window, event, script and posting call checks it and
  // records a line in `lock_violations` if it answers true.
  std::function<bool()> locks_held;
  std::vector<std::string> lock_violations;

  // When set, called as each recorded call begins, with the world as the
  // calls before it left it: an observer sees every state in between.
  std::function<void()> before_call;

  // --- Driving -------------------------------------------------------------
  // Runs the posted work, in order, as on the main thread; answers how many.
  int run_posted();
  std::size_t posted_count() const { return posted_.size(); }
  // Moves the clock forward and runs the timers that come due, in due order.
  void advance(std::chrono::milliseconds by);
  // Moves the clock back (a misbehaving clock); timers are left alone.
  void rewind(std::chrono::milliseconds by);
  std::size_t pending_timers() const { return timers_.size(); }

  // Programs started by run_program stay running until ended here, oldest
  // first: its on_exit runs as on the main thread with `outcome`.
  void end_program(Result<int> outcome);
  std::size_t running_programs() const { return running_programs_.size(); }

  void press_shortcut();  // a press then a release
  void click_outside();
  void copy_text(std::string text, bool secret = false);
  void copy_image();
  // The window stays shown but on a workspace the user left.
  void move_to_other_workspace(std::string_view label);
  // The user goes to another workspace: every shown window not resting on
  // all workspaces stays behind.
  void switch_workspace();
  // Adds a window as the shell would from the configuration ("main").
  void add_window(const WindowConfig& config);

  FakeWindow& window(std::string_view label);  // REQUIRES: it exists
  std::vector<std::string> event_names() const;  // in emission order
  int count_events(std::string_view name) const;

  // --- Platform ------------------------------------------------------------
  Status become_accessory_app() override;
  Result<std::optional<Rect>> primary_display() override { return display; }
  std::optional<std::filesystem::path> config_dir() override { return configuration_dir; }
  std::optional<std::filesystem::path> autostart_file() override { return autostart_entry_file; }
  std::string launch_command() override { return launcher; }
  void exit_process(int status) override;

  bool is_main_thread() override { return on_main_thread; }
  Status post_to_main_thread(std::function<void()> work) override;
  std::chrono::steady_clock::time_point now() override;
  void start_timer(std::chrono::milliseconds delay, std::function<void()> work) override;

  Status create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) override;
  Status destroy_window(std::string_view label) override;
  void set_overlay_style(std::string_view label, const OverlayStyle& style) override;
  void set_workspace_behaviour(std::string_view label, WorkspaceBehaviour behaviour) override;
  bool is_visible(std::string_view label) override;
  bool is_on_active_workspace(std::string_view label) override;
  void set_alpha(std::string_view label, double alpha) override;
  void order_front_regardless(std::string_view label) override;
  void make_key_and_order_front(std::string_view label) override;
  Status order_out(std::string_view label) override;
  void hold_keys_for(std::string_view label) override;
  void set_top_left(std::string_view label, Point top_left) override;
  std::optional<Rect> window_screen(std::string_view label) override;

  std::vector<Rect> screens() override { return screen_frames; }
  std::optional<Rect> main_screen() override { return main_screen_frame; }
  Point pointer_location() override { return pointer; }

  Status emit_event(std::string_view name, const nlohmann::ordered_json& payload) override;
  Status run_script(std::string_view label, std::string_view script) override;

  std::int64_t pasteboard_change_count() override { return change_count; }
  bool pasteboard_is_secret() override;
  std::optional<std::string> pasteboard_text() override;
  bool write_pasteboard_text(std::string_view text) override;

  Status register_global_shortcut(const Shortcut& shortcut, std::function<void(ShortcutState)> handler) override;
  Status install_tray_icon(const TrayConfig& config, std::function<void(std::string_view)> on_menu_item,
                           std::function<void(const TrayIconEvent&)> on_icon_event) override;
  void install_outside_click_monitor(std::function<void()> on_click) override;

  void run_program(const std::vector<std::string>& argv, std::function<void(Result<int>)> on_exit) override;

 private:
  struct Timer {
    std::int64_t due_ns;
    std::uint64_t order;
    std::function<void()> work;
  };

  void record(std::string line);
  void show(FakeWindow& w);
  FakeWindow* find(std::string_view label);

  std::atomic<std::int64_t> now_ns_;
  std::deque<std::function<void()>> posted_;
  std::deque<std::function<void(Result<int>)>> running_programs_;
  std::vector<Timer> timers_;
  std::uint64_t timer_order_ = 0;
  std::uint64_t raised_ = 0;
};

}  // namespace wendrix::host
