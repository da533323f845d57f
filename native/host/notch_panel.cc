#include "native/host/notch_panel.h"

#include "native/host/overlay_window.h"

namespace wendrix::host {
namespace {

constexpr const char* kNotchUnavailable = "notch window unavailable";

// The part of an opening that touches the window; main thread only.
void open_notch_on_main_thread(Host& host, bool focus, bool was_visible) {
  configure_overlay_window(host, kNotchPanel);
  order_overlay_front_on_active_space(host, kNotchWindow);
  if (focus) host.platform.make_key_and_order_front(kNotchWindow);
  if (was_visible) return;  // it was on another workspace: brought back, not opened
  (void)host.platform.emit_event(kNotchOpenEvent, nullptr);  // fire and forget
  reveal_overlay_after_first_frame(host, kNotchWindow);
}

}  // namespace

bool acquire_notch_open_gate(Host& host) {
  const auto now = host.platform.now();
  return host.state.last_notch_opening.with([&](auto& last) {
    if (last) {
      // A reading earlier than the stored one counts as no time passed.
      const auto elapsed = now < *last ? std::chrono::steady_clock::duration::zero() : now - *last;
      if (elapsed < kNotchOpenGate) return false;
    }
    last = now;
    return true;
  });
}

Status show_notch_above_other_apps(Host& host, bool focus) {
  Platform& p = host.platform;
  if (overlay_is_on_active_space(host, kQuickTaskWindow)) return Status::success();
  if (!p.has_window(kNotchWindow)) return Status::failure(kNotchUnavailable);
  if (p.is_on_active_workspace(kNotchWindow)) {
    p.set_alpha(kNotchWindow, 1.0);
    p.order_front_regardless(kNotchWindow);
    return Status::success();
  }
  // Visible here means shown on another workspace.
  const bool was_visible = p.is_visible(kNotchWindow);
  if (!was_visible && !acquire_notch_open_gate(host)) return Status::success();
  if (!p.is_main_thread()) {
    return p.post_to_main_thread([&host, focus, was_visible] { open_notch_on_main_thread(host, focus, was_visible); });
  }
  open_notch_on_main_thread(host, focus, was_visible);
  return Status::success();
}

void hide_notch_window(Host& host) {
  (void)host.platform.emit_event(kNotchCloseEvent, nullptr);  // fire and forget
  (void)host.platform.order_out(kNotchWindow);                // nothing to fall back to
}

void on_outside_click(Host& host) {
  if (overlay_is_on_active_space(host, kNotchWindow)) hide_notch_window(host);
  if (host.platform.has_window(kQuickTaskWindow) && host.platform.is_visible(kQuickTaskWindow)) {
    (void)host.platform.order_out(kQuickTaskWindow);
  }
}

void install_outside_click_monitor(Host& host) {
  host.platform.install_outside_click_monitor([&host] { on_outside_click(host); });
}

Status show_notch(Host& host) { return show_notch_above_other_apps(host, false); }

Status hide_notch(Host& host) {
  if (!host.platform.has_window(kNotchWindow)) return Status::failure(kNotchUnavailable);
  hide_notch_window(host);
  return Status::success();
}

}  // namespace wendrix::host
