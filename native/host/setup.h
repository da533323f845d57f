// The host's set-up, run once after the shell has created the declared
// "main" window, and its reaction to a reopen request.
//
// Set-up, in this order; the first failing step ends it with its text, which
// the caller reports on standard error before ending the process:
//   1. load_shortcut_action (never fails);
//   2. register_global_shortcut;
//   3. create_notch_windows;
//   4. configure_main_window.
#pragma once

#include "native/host/host.h"

namespace wendrix::host {

Status run_setup(Host& host);

// Makes the application an accessory, then, when there is a primary display:
// creates and configures the notch panel and the quick-task bar (both
// hidden), installs the outside-click monitor and the tray icon. Without a
// primary display it succeeds having created nothing: no overlays, no tray,
// and the commands that need them answer their "unavailable" texts.
Status create_notch_windows(Host& host);

// Hides and destroys the declared "main" window, when there is one; the
// destruction's outcome is ignored. Afterwards only the overlays exist.
void configure_main_window(Host& host);

// The user launched the application again while it runs (Linux: the second
// launch reaches the running instance, as GApplication's "activate" does):
// show the notch panel without taking keyboard focus; the outcome is ignored.
void on_reopen_request(Host& host);

}  // namespace wendrix::host
