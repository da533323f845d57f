/*
 * Runs the host's one-time set-up and stops at the first failing step. create_notch_windows
 * creates the notch panel and then the quick-task bar, styling each one right after creating it.
 * It then installs the outside-click monitor before the tray icon.
 */
#include "native/host/setup.h"

#include "native/host/global_shortcut.h"
#include "native/host/notch_panel.h"
#include "native/host/overlay_window.h"
#include "native/host/shortcut_action.h"
#include "native/host/tray.h"

namespace wendrix::host {

Status run_setup(Host& host) {
  load_shortcut_action(host);
  // The shortcut is registered before any window exists, so a refused key combination ends set-up
  // with no overlays created.
  if (auto s = register_global_shortcut(host); !s.ok()) return s;
  if (auto s = create_notch_windows(host); !s.ok()) return s;
  configure_main_window(host);
  return Status::success();
}

Status create_notch_windows(Host& host) {
  Platform& p = host.platform;
  if (auto s = p.become_accessory_app(); !s.ok()) return s;
  const auto display = p.primary_display();
  if (!display.ok()) return Status::failure(display.failure_text());
  if (!display.value()) return Status::success();  // no display: run without overlays
  // The notch panel's configuration is derived from the primary display's frame.
  if (auto s = p.create_window(notch_window_config(*display.value())); !s.ok()) return s;
  configure_overlay_window(host, kNotchPanel);
  if (auto s = p.create_window(quick_task_window_config()); !s.ok()) return s;
  configure_overlay_window(host, kQuickTaskBar);
  install_outside_click_monitor(host);
  // A tray failure becomes set-up's failure, even though both overlays already exist by then.
  return install_tray_icon(host);
}

void configure_main_window(Host& host) {
  Platform& p = host.platform;
  if (!p.has_window(kMainWindow)) return;
  (void)p.order_out(kMainWindow);       // the window goes either way
  (void)p.destroy_window(kMainWindow);  // its outcome is ignored
}

void on_reopen_request(Host& host) { (void)show_notch_above_other_apps(host, false); }

}  // namespace wendrix::host
