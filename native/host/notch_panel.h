// Showing and hiding the notch panel, the open gate that swallows repeated
// openings, and the outside-click monitor that closes the overlays.
//
// Events: "notch-open" only when the panel is shown after having been hidden
// (not when it is merely brought to the active workspace or to the front);
// "notch-close" on every hide, whether or not the panel was showing.
//
// Threads: called on the main thread, except show_notch_above_other_apps,
// which may be called from any thread and then posts its window work there.
#pragma once

#include <chrono>

#include "native/host/host.h"

namespace wendrix::host {

inline constexpr std::chrono::milliseconds kNotchOpenGate{280};

// True when an opening may proceed: no opening was accepted yet, or the last
// accepted one is at least 280 ms old (a clock reading earlier than it counts
// as 0 ms). An accepted opening stores the current time; a refused one leaves
// the stored time alone. Any thread.
bool acquire_notch_open_gate(Host& host);

// Shows the notch panel above every application on the active workspace,
// giving it keyboard focus when `focus`. In order:
//  - the quick-task bar is on the active workspace: nothing (success);
//  - no notch panel: "notch window unavailable";
//  - the panel is on the active workspace: alpha 1 and to the front, no
//    focus change, no event;
//  - the panel is hidden and the open gate refuses: nothing (success);
//  - otherwise it is placed under the pointer, brought to the active
//    workspace, made key when `focus`, and, when it was hidden, "notch-open"
//    is emitted and the panel revealed.
// Off the main thread, the window work is posted to the main thread and the
// result reports only whether posting failed (with the platform's text).
Status show_notch_above_other_apps(Host& host, bool focus);

// Emits "notch-close" and hides the panel; failures of either are ignored.
void hide_notch_window(Host& host);

// The outside-click monitor's reaction to a left click in another
// application: hides the notch panel (with "notch-close") when it is on the
// active workspace, and hides the quick-task bar (no event) when it shows.
void on_outside_click(Host& host);

// Registers on_outside_click with the platform's monitor; once per process.
void install_outside_click_monitor(Host& host);

// Commands. show_notch: as show_notch_above_other_apps without focus.
// hide_notch: "notch window unavailable" without a panel, else
// hide_notch_window whatever the panel's visibility.
Status show_notch(Host& host);
Status hide_notch(Host& host);

}  // namespace wendrix::host
