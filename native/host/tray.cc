/*
 * Builds the tray icon's configuration and routes its events: install_tray_icon hands tray_config
 * and two handlers to the platform, which then calls on_tray_menu_item and on_tray_icon_event.
 * Opening from the menu and opening from a click both go through open_panel, and only the Quit
 * item ends the process.
 */
#include "native/host/tray.h"

#include "native/host/notch_panel.h"

namespace wendrix::host {
namespace {

void open_panel(Host& host) {
  // A failed opening from the tray shows nothing to the user.
  (void)show_notch_above_other_apps(host, true);
}

}  // namespace

TrayConfig tray_config() {
  TrayConfig config;
  config.id = "tray";
  config.tooltip = "Wendrix";
  config.menu = {{"open", "Open", true}, {"quit", "Quit", true}};
  config.menu_on_left_click = false;
  return config;
}

Status install_tray_icon(Host& host) {
  // Both handlers hold a reference to host, so host must stay alive as long as the platform may
  // call them.
  return host.platform.install_tray_icon(
      tray_config(), [&host](std::string_view id) { on_tray_menu_item(host, id); },
      [&host](const TrayIconEvent& event) { on_tray_icon_event(host, event); });
}

void on_tray_menu_item(Host& host, std::string_view item_id) {
  if (item_id == "open") {
    open_panel(host);
  } else if (item_id == "quit") {
    host.platform.exit_process(0);
  }
}

void on_tray_icon_event(Host& host, const TrayIconEvent& event) {
  using Kind = TrayIconEvent::Kind;
  if (event.button != MouseButton::left) return;
  // A click counts only on its release, so one press and release opens the panel once rather than
  // twice.
  const bool click_released = event.kind == Kind::click && event.state == ButtonState::up;
  if (click_released || event.kind == Kind::double_click) open_panel(host);
}

}  // namespace wendrix::host
