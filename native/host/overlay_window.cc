/*
 * Builds the overlays' creation configs and the main-thread helpers that style, place and raise
 * them; configure_overlay_window picks a screen and moves the window there, and the other helpers
 * change only workspace behaviour and alpha.
 */
#include "native/host/overlay_window.h"

#include <string>

namespace wendrix::host {
namespace {

WindowConfig overlay_config(std::string_view label, std::string page, std::string title, double width, double height) {
  WindowConfig config;
  config.label = std::string(label);
  config.page = std::move(page);
  config.title = std::move(title);
  config.width = width;
  config.height = height;
  config.visible = false;
  config.decorations = false;
  config.transparent = true;
  config.always_on_top = true;
  config.all_workspaces = true;
  return config;
}

std::optional<Rect> placement_screen(Host& host, std::string_view label) {
  Platform& p = host.platform;
  // Pointer and screen queries run only on the main thread; any other caller falls back to the
  // window's current screen.
  if (p.is_main_thread()) {
    const auto screens = p.screens();
    if (auto s = screen_under_pointer(p.pointer_location(), screens)) return s;
    // A pointer outside every screen and its tolerance band falls through to the main screen.
    if (auto s = p.main_screen()) return s;
  }
  return p.window_screen(label);
}

}  // namespace

WindowConfig notch_window_config(const Rect& display) {
  WindowConfig config = overlay_config(kNotchWindow, "index.html?surface=notch", "Wendrix", kNotchPanel.width,
                                 kNotchPanelHeight);
  config.top_left = creation_top_left(display, kNotchPanel.width);
  return config;
}

WindowConfig quick_task_window_config() {
  return overlay_config(kQuickTaskWindow, "index.html?surface=quick-task", "Quick task", kQuickTaskBar.width,
                      kQuickTaskBarHeight);
}

void configure_overlay_window(Host& host, const OverlayParams& overlay) {
  Platform& p = host.platform;
  p.set_overlay_style(overlay.label, kOverlayStyle);
  p.set_workspace_behaviour(overlay.label, WorkspaceBehaviour::all_workspaces);
  if (const auto screen = placement_screen(host, overlay.label)) {
    p.set_top_left(overlay.label, overlay_top_left(*screen, overlay.width, overlay.top_inset));
  }
}

bool overlay_is_on_active_space(Host& host, std::string_view label) {
  return host.platform.has_window(label) && host.platform.is_on_active_workspace(label);
}

void order_overlay_front_on_active_space(Host& host, std::string_view label) {
  Platform& p = host.platform;
  // Switching to the moving behaviour just for the order-front lets the window join the active
  // workspace; restoring all_workspaces afterwards keeps it on every workspace.
  p.set_workspace_behaviour(label, WorkspaceBehaviour::move_to_active_workspace);
  p.set_alpha(label, 1.0);
  p.order_front_regardless(label);
  p.set_workspace_behaviour(label, WorkspaceBehaviour::all_workspaces);
}

void reveal_overlay_after_first_frame(Host& host, std::string_view label) {
  Platform& p = host.platform;
  p.set_alpha(label, 1.0);
  // The label is copied into the timer callback because the caller's string_view may not outlive
  // the delay; the Platform is captured by reference.
  p.start_timer(kRevealDelay, [&p, label = std::string(label)] { p.set_alpha(label, 1.0); });
}

}  // namespace wendrix::host
