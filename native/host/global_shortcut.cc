/*
 * Wires Alt+Space to a handler that reads the stored shortcut action on each press and either
 * opens the quick-task bar or toggles the notch panel.
 */
#include "native/host/global_shortcut.h"

#include "native/host/notch_panel.h"
#include "native/host/overlay_window.h"
#include "native/host/quick_task.h"
#include "native/host/shortcut_action.h"

namespace wendrix::host {

Shortcut global_shortcut() {
  Shortcut s;
  s.alt = true;
  s.key = "space";
  return s;
}

Status register_global_shortcut(Host& host) {
  // Capturing the Host by reference relies on it living for the whole process.
  return host.platform.register_global_shortcut(global_shortcut(),
                                                [&host](ShortcutState state) { on_global_shortcut(host, state); });
}

void on_global_shortcut(Host& host, ShortcutState state) {
  if (state != ShortcutState::pressed) return;  // holding the keys down acts once, on the press
  if (current_shortcut_action(host) == ShortcutAction::quick_task) {
    show_quick_task_above_other_apps(host);
    return;
  }
  Platform& p = host.platform;
  // The quick-task bar is dismissed first, because show_notch_above_other_apps does nothing while
  // that bar is on the active workspace.
  if (overlay_is_on_active_space(host, kQuickTaskWindow)) (void)p.order_out(kQuickTaskWindow);
  if (!p.has_window(kNotchWindow)) return;
  if (p.is_on_active_workspace(kNotchWindow)) {
    hide_notch_window(host);
  } else {
    (void)show_notch_above_other_apps(host, true);  // a failed opening shows nothing; nothing to report to
  }
}

}  // namespace wendrix::host
