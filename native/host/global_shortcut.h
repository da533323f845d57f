// The one global shortcut, Alt+Space (Option+Space on macOS), and what a
// press does according to the shortcut action.
#pragma once

#include "native/host/host.h"

namespace wendrix::host {

// Alt + the space bar; no other modifier.
Shortcut global_shortcut();

// Set-up step 2: registers global_shortcut() with on_global_shortcut as its
// handler. The platform's text when the system refuses it.
Status register_global_shortcut(Host& host);

// Acts on a press; a release does nothing. With "toggle-window": hides the
// quick-task bar when it is on the active workspace (no event), then, when
// the notch panel exists, hides it when it is on the active workspace
// ("notch-close") or else shows it with focus (subject to the open gate).
// With "quick-task": show_quick_task_above_other_apps. Main thread.
void on_global_shortcut(Host& host, ShortcutState state);

}  // namespace wendrix::host
