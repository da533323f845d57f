/*
 * Fakes the platform in memory for tests. Windows are kept in a map by label, and time is a
 * nanosecond counter. Posted work, timers and running programs wait in queues until a test drains
 * them with run_posted, advance or end_program. Most platform calls append a line to calls through
 * record. Tests set the failure fields to make chosen operations fail. Helpers such as
 * press_shortcut, click_outside and copy_text stand in for the user by calling the handlers the
 * host registered.
 */
#include "native/host/testing/fake_platform.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace wendrix::host {
namespace {

// Uses default stream formatting (six significant digits), so 72.0 prints "72", 0.5 prints "0.5"
// and 1234567.0 prints "1.23457e+06".
std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// An arbitrary starting point, far from zero, so clock arithmetic has room.
constexpr std::int64_t kStartNs = 3'600'000'000'000;

}  // namespace

// The clock starts at kStartNs (3600 s), so rewind can step back without going below zero.
FakePlatform::FakePlatform() : now_ns_(kStartNs) {}

// The before_call hook runs before the line is checked or stored. When locks_held answers true,
// the line goes to lock_violations and is still recorded in calls.
void FakePlatform::record(std::string line) {
  if (before_call) before_call();
  if (locks_held && locks_held()) lock_violations.push_back(line);
  calls.push_back(std::move(line));
}

// Answers nullptr for an unknown label. The platform methods treat that as "no window" and do
// nothing.
FakeWindow* FakePlatform::find(std::string_view label) {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}

// Throws on a missing label, so a test's mistake fails loudly instead of dereferencing null.
FakeWindow& FakePlatform::window(std::string_view label) {
  auto* w = find(label);
  if (!w) throw std::logic_error("no window " + std::string(label));
  return *w;
}

// Drains the queue until it is empty, so work posted by running work also runs. One post that
// posts another returns 2.
int FakePlatform::run_posted() {
  int ran = 0;
  while (!posted_.empty()) {
    auto work = std::move(posted_.front());
    posted_.pop_front();
    // Each item runs as if on the main thread; the previous flag is restored, so a test simulating
    // a worker thread stays off the main thread.
    const bool was_main = on_main_thread;
    on_main_thread = true;
    work();
    on_main_thread = was_main;
    ++ran;
  }
  return ran;
}

// Fires due timers in due-time order, ties broken by start order. Timers started by a callback
// also fire if they fall due by the target. Example: timers at now+100ms and now+50ms;
// advance(100ms) runs the +50 one, then the +100 one, and ends at now+100ms.
void FakePlatform::advance(std::chrono::milliseconds by) {
  const std::int64_t target = now_ns_ + std::chrono::nanoseconds(by).count();
  for (;;) {
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return a.due_ns != b.due_ns ? a.due_ns < b.due_ns : a.order < b.order;
    });
    if (next == timers_.end() || next->due_ns > target) break;
    // The max keeps the clock from going backwards for a timer already overdue, such as one left
    // behind by rewind.
    now_ns_ = std::max<std::int64_t>(now_ns_, next->due_ns);
    // The callback is moved out and its timer erased before it runs, so the callback can start new
    // timers without invalidating this iterator.
    auto work = std::move(next->work);
    timers_.erase(next);
    work();
  }
  // The clock ends at the target even when no timer was due.
  now_ns_ = target;
}

// Only the clock moves; timers keep their due times, so they now lie further ahead.
void FakePlatform::rewind(std::chrono::milliseconds by) { now_ns_ -= std::chrono::nanoseconds(by).count(); }

// Sends a press and then a release. With no registered shortcut, the empty std::function throws
// std::bad_function_call.
void FakePlatform::press_shortcut() {
  shortcut_handler(ShortcutState::pressed);
  shortcut_handler(ShortcutState::released);
}

void FakePlatform::click_outside() { outside_click_handler(); }

// Each copy bumps change_count, even for identical text, keeping the counter rising on every
// change.
void FakePlatform::copy_text(std::string text, bool secret) {
  ++change_count;
  clipboard_text = std::move(text);
  clipboard_secret = secret;
}

// An image leaves no text, so pasteboard_text then answers nullopt.
void FakePlatform::copy_image() {
  ++change_count;
  clipboard_text.reset();
  clipboard_secret = false;
}

void FakePlatform::move_to_other_workspace(std::string_view label) { window(label).on_active_workspace = false; }

// Only visible windows that are not on every workspace leave the active one. Hidden windows regain
// the flag when show() maps them.
void FakePlatform::switch_workspace() {
  for (auto& [label, w] : windows) {
    if (w.visible && w.behaviour != WorkspaceBehaviour::all_workspaces) w.on_active_workspace = false;
  }
}

// Replaces any window with the same label. Visibility and position come from the config; all other
// fields start at their defaults.
void FakePlatform::add_window(const WindowConfig& config) {
  FakeWindow w;
  w.config = config;
  w.visible = config.visible;
  w.top_left = config.top_left;
  windows[config.label] = std::move(w);
}

std::vector<std::string> FakePlatform::event_names() const {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  return names;
}

int FakePlatform::count_events(std::string_view name) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.name == name; }));
}

// Not recorded: this call leaves no line in calls.
Status FakePlatform::become_accessory_app() {
  if (accessory_failure) return Status::failure(*accessory_failure);
  accessory = true;
  return Status::success();
}

// Only records the status; the test keeps running and reads exit_status.
void FakePlatform::exit_process(int status) {
  record("exit_process " + std::to_string(status));
  exit_status = status;
}

// Recorded even when posting fails; the failed work is dropped, not queued.
Status FakePlatform::post_to_main_thread(std::function<void()> work) {
  record("post_to_main_thread");
  if (post_failure) return Status::failure(*post_failure);
  posted_.push_back(std::move(work));
  return Status::success();
}

std::chrono::steady_clock::time_point FakePlatform::now() {
  // The nanosecond count is read atomically, since now may be called from any thread.
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_ns_.load()));
}

void FakePlatform::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
  record("start_timer " + std::to_string(delay.count()));
  // The due time is now plus the delay; timer_order_ increases so that timers with equal due times
  // keep their start order.
  timers_.push_back({now_ns_ + std::chrono::nanoseconds(delay).count(), timer_order_++, std::move(work)});
}

Status FakePlatform::create_window(const WindowConfig& config) {
  record("create_window " + config.label);
  // Failures are chosen per label; the call is recorded, but no window is added.
  if (const auto it = create_failures.find(config.label); it != create_failures.end()) {
    return Status::failure(it->second);
  }
  add_window(config);
  return Status::success();
}

bool FakePlatform::has_window(std::string_view label) { return find(label) != nullptr; }

// Always succeeds, unknown labels included.
Status FakePlatform::destroy_window(std::string_view label) {
  record("destroy_window " + std::string(label));
  if (auto it = windows.find(label); it != windows.end()) windows.erase(it);
  return Status::success();
}

void FakePlatform::set_overlay_style(std::string_view label, const OverlayStyle& style) {
  record("set_overlay_style " + std::string(label));
  if (auto* w = find(label)) w->style = style;
}

void FakePlatform::set_workspace_behaviour(std::string_view label, WorkspaceBehaviour behaviour) {
  const bool moving = behaviour == WorkspaceBehaviour::move_to_active_workspace;
  record("set_workspace_behaviour " + std::string(label) + (moving ? " moving" : " resting"));
  if (auto* w = find(label)) w->behaviour = behaviour;
}

bool FakePlatform::is_visible(std::string_view label) {
  const auto* w = find(label);
  return w && w->visible;
}

bool FakePlatform::is_on_active_workspace(std::string_view label) {
  const auto* w = find(label);
  return w && w->visible && w->on_active_workspace;
}

void FakePlatform::set_alpha(std::string_view label, double alpha) {
  record("set_alpha " + std::string(label) + " " + number(alpha));
  if (auto* w = find(label)) w->alpha = alpha;
}

// A hidden window comes back onto the active workspace. A visible resting window that was moved
// away stays there, while a moving one is always brought over. raised_ grows with each showing, so
// the highest raised value is frontmost.
void FakePlatform::show(FakeWindow& w) {
  if (!w.visible || w.behaviour == WorkspaceBehaviour::move_to_active_workspace) w.on_active_workspace = true;
  w.visible = true;
  w.raised = ++raised_;
}

void FakePlatform::order_front_regardless(std::string_view label) {
  record("order_front_regardless " + std::string(label));
  if (auto* w = find(label)) show(*w);
}

void FakePlatform::make_key_and_order_front(std::string_view label) {
  record("make_key_and_order_front " + std::string(label));
  auto* w = find(label);
  if (!w) return;
  show(*w);
  // Clears every other window's key flag, so exactly one window is key afterwards.
  for (auto& [name, other] : windows) other.key = false;
  w->key = true;
  if (keys_held_for == label) keys_held_for.reset();  // handed over
}

void FakePlatform::hold_keys_for(std::string_view label) {
  record("hold_keys_for " + std::string(label));
  keys_held_for = std::string(label);
}

Status FakePlatform::order_out(std::string_view label) {
  record("order_out " + std::string(label));
  auto* w = find(label);
  // An unknown label does nothing and succeeds.
  if (!w) return Status::success();
  // A per-window failure leaves the window visible and keeps its focus and held keys.
  if (w->order_out_failure) return Status::failure(*w->order_out_failure);
  w->visible = false;
  w->key = false;
  if (keys_held_for == label) keys_held_for.reset();  // given up
  return Status::success();
}

void FakePlatform::set_top_left(std::string_view label, Point top_left) {
  record("set_top_left " + std::string(label) + " " + number(top_left.x) + "," + number(top_left.y));
  if (auto* w = find(label)) w->top_left = top_left;
}

// The screen field is set by tests; an unknown label answers nullopt.
std::optional<Rect> FakePlatform::window_screen(std::string_view label) {
  const auto* w = find(label);
  return w ? w->screen : std::nullopt;
}

Status FakePlatform::emit_event(std::string_view name, const nlohmann::ordered_json& payload) {
  record("emit_event " + std::string(name));
  // A failed emission is still recorded in calls, but not in events.
  if (emit_failure) return Status::failure(*emit_failure);
  events.push_back({std::string(name), payload});
  return Status::success();
}

Status FakePlatform::run_script(std::string_view label, std::string_view script) {
  record("run_script " + std::string(label));
  if (script_failure) return Status::failure(*script_failure);
  scripts.emplace_back(std::string(label), std::string(script));
  return Status::success();
}

bool FakePlatform::pasteboard_is_secret() {
  // These counters let tests check how often the host inspects the clipboard's content.
  ++clipboard_secret_checks;
  return clipboard_secret;
}

std::optional<std::string> FakePlatform::pasteboard_text() {
  ++clipboard_text_reads;
  return clipboard_text;
}

bool FakePlatform::write_pasteboard_text(std::string_view text) {
  record("write_pasteboard_text");
  ++change_count;  // clearing is a change even when the write is then refused
  clipboard_text.reset();
  clipboard_secret = false;
  // A refused write leaves the clipboard cleared, which the contract permits.
  if (refuse_clipboard_writes) return false;
  clipboard_text = std::string(text);
  return true;
}

Status FakePlatform::register_global_shortcut(const Shortcut& shortcut, std::function<void(ShortcutState)> handler) {
  record("register_global_shortcut");
  // A failure keeps any earlier shortcut and handler.
  if (shortcut_failure) return Status::failure(*shortcut_failure);
  registered_shortcut = shortcut;
  shortcut_handler = std::move(handler);
  return Status::success();
}

Status FakePlatform::install_tray_icon(const TrayConfig& config, std::function<void(std::string_view)> on_menu_item,
                                       std::function<void(const TrayIconEvent&)> on_icon_event) {
  record("install_tray_icon");
  if (tray_failure) return Status::failure(*tray_failure);
  tray = config;
  tray_menu_handler = std::move(on_menu_item);
  tray_icon_handler = std::move(on_icon_event);
  return Status::success();
}

void FakePlatform::install_outside_click_monitor(std::function<void()> on_click) {
  record("install_outside_click_monitor");
  // Counts installs so a test can check there was only one; each install replaces the handler.
  ++outside_click_monitors;
  outside_click_handler = std::move(on_click);
}

void FakePlatform::run_program(const std::vector<std::string>& argv, std::function<void(Result<int>)> on_exit) {
  record("run_program");
  programs.push_back(argv);
  // Exit callbacks queue first in, first out; end_program completes the oldest program first.
  running_programs_.push_back(std::move(on_exit));
}

// Throws when no program is running. The exit callback runs with on_main_thread set, like posted
// work.
void FakePlatform::end_program(Result<int> outcome) {
  if (running_programs_.empty()) throw std::logic_error("no program is running");
  auto on_exit = std::move(running_programs_.front());
  running_programs_.pop_front();
  const bool was_main = on_main_thread;
  on_main_thread = true;
  on_exit(std::move(outcome));
  on_main_thread = was_main;
}

}  // namespace wendrix::host
