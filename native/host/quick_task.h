// The quick-task bar: showing it from the shortcut, relaying a typed title
// to the notch panel's page, and hiding it.
//
// There is no gate and no toggling for the bar: each showing places it under
// the pointer again, emits "quick-task-open" and runs the opening script.
#pragma once

#include <string_view>

#include "native/host/host.h"

namespace wendrix::host {

// Run in the bar's page each time it is shown: raises the page-level event
// "quick-task-open-native" and focuses the bar's text field.
inline constexpr std::string_view kQuickTaskOpeningScript =
    "window.dispatchEvent(new Event('quick-task-open-native')); "
    "document.querySelector('.quick-task-field input')?.focus();";

// Hides the notch panel (emitting "notch-close" even when it was hidden),
// then, when the bar exists: places it 72 points below the top of the screen
// under the pointer, brings it to the active workspace as the key window,
// emits "quick-task-open", runs the opening script and reveals it. Off the
// main thread the bar's part is posted to the main thread. Failures of
// posting, emission and the script are ignored.
void show_quick_task_above_other_apps(Host& host);

// Command queue_quick_task: broadcasts "quick-task-submit" {title} with the
// title trimmed. Fails with "task title is empty" when nothing is left, with
// "notch window unavailable" when there is no notch panel (nothing emitted in
// either case), and with the platform's text when the event cannot be
// delivered. The bar stays on screen.
Status queue_quick_task(Host& host, std::string_view title);

// Command hide_quick_task: hides the bar, no event. "quick task window
// unavailable" without a bar; the platform's text when hiding fails.
Status hide_quick_task(Host& host);

}  // namespace wendrix::host
