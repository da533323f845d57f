// What asks the store of a long-lived front (desktop host, `wendrix serve`)
// for a sync besides its own writes: the repeating tick, which does nothing
// while no window or page is shown, and the network monitor's reports.
#pragma once

#include <chrono>

#include "core/workspace_files.h"

namespace wendrix {

// 20000 ms, or WENDRIX_SYNC_INTERVAL_MS when that is a positive whole number
// of milliseconds (tests use a short tick).
std::chrono::milliseconds sync_tick_interval();

// Starts the tick with nothing shown yet (the front reports what it shows
// through set_window_visible on the loop) and follows the network monitor,
// whose reports come on GLib's global main context: the front runs it.
// Call before the store's loop runs.
void start_sync_triggers(OpenWorkspace& workspace);

// Stops the tick and the network reports. On the store's loop, after the
// thread that runs GLib's main context has stopped iterating it.
void stop_sync_triggers(OpenWorkspace& workspace);

}  // namespace wendrix
