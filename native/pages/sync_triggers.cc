/*
 * Starts and stops what prompts a front's store to sync besides its own writes: the repeating tick
 * and the network monitor's reports. The tick starts on the loop with the window marked hidden, so
 * it does nothing until the front reports something shown.
 */
#include "native/pages/sync_triggers.h"

#include <asio/post.hpp>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/network_reports.h"

namespace wendrix {

// "1500" gives 1500 ms; an unset variable, trailing text, zero or a negative number gives 20000
// ms.
std::chrono::milliseconds sync_tick_interval() {
  constexpr std::chrono::milliseconds kDefault{20000};
  const char* text = std::getenv("WENDRIX_SYNC_INTERVAL_MS");
  if (!text || !*text) return kDefault;
  long ms = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, ms);
  if (error != std::errc() || stop != end || ms <= 0) return kDefault;
  return std::chrono::milliseconds(ms);
}

void start_sync_triggers(OpenWorkspace& workspace) {
  WorkspaceStore& store = *workspace.store;
  follow_network_reports(*workspace.network, store, workspace.loop->get_executor());
  asio::post(*workspace.loop, [&store, interval = sync_tick_interval()] {
    store.set_window_visible(false);
    store.start_sync_timer(interval);
  });
}

void stop_sync_triggers(OpenWorkspace& workspace) {
  workspace.network->on_change(nullptr);
  workspace.store->stop_sync_timer();
}

}  // namespace wendrix
