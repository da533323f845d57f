/*
 * Opens the quick-task bar, relays a typed title to the notch panel's page, and hides the bar. The
 * notch is hidden on whichever thread the call arrives on. The bar's opening steps run together in
 * open_bar_on_main_thread, posted there when the caller is off the main thread. Key holding starts
 * before the bar is ordered front, so the bar receives what was typed since the shortcut.
 */
#include "native/host/quick_task.h"

#include <string>

#include "core/text_util.h"
#include "native/host/notch_panel.h"
#include "native/host/overlay_window.h"

namespace wendrix::host {
namespace {

void open_bar_on_main_thread(Host& host) {
  Platform& p = host.platform;
  // From the shortcut on, typing is for the bar, however long it takes to show.
  p.hold_keys_for(kQuickTaskWindow);
  // Restyles the bar as an overlay each time it is opened, before it is brought forward.
  configure_overlay_window(host, kQuickTaskBar);
  order_overlay_front_on_active_space(host, kQuickTaskWindow);
  // Comes after hold_keys_for so that, once the bar has the focus, the held keys are handed to it.
  p.make_key_and_order_front(kQuickTaskWindow);
  (void)p.emit_event(kQuickTaskOpenEvent, nullptr);                 // fire and forget
  (void)p.run_script(kQuickTaskWindow, kQuickTaskOpeningScript);  // fire and forget
  reveal_overlay_after_first_frame(host, kQuickTaskWindow);
}

}  // namespace

void show_quick_task_above_other_apps(Host& host) {
  Platform& p = host.platform;
  // Runs before the bar's existence is checked, so the notch is hidden even when there is no bar
  // to show.
  if (p.has_window(kNotchWindow)) hide_notch_window(host);
  if (!p.has_window(kQuickTaskWindow)) return;
  if (!p.is_main_thread()) {
    (void)p.post_to_main_thread([&host] { open_bar_on_main_thread(host); });  // a failure is ignored
    return;
  }
  open_bar_on_main_thread(host);
}

Status queue_quick_task(Host& host, std::string_view title) {
  const std::string_view trimmed = trim_white_space(title);
  // Example: "  Buy milk \n" is sent as "Buy milk"; a title of only white space fails here.
  if (trimmed.empty()) return Status::failure("task title is empty");
  // Checked after the title, so an empty title reports its own text even when there is no notch
  // panel.
  if (!host.platform.has_window(kNotchWindow)) return Status::failure("notch window unavailable");
  return host.platform.emit_event(kQuickTaskSubmitEvent, to_json(QuickTaskPayload{std::string(trimmed)}));
}

Status hide_quick_task(Host& host) {
  // Checked first because order_out on a missing window does nothing and would report success.
  if (!host.platform.has_window(kQuickTaskWindow)) return Status::failure("quick task window unavailable");
  return host.platform.order_out(kQuickTaskWindow);
}

}  // namespace wendrix::host
