/*
 * Forwards platform network reports to the store's loop, dropping any report that repeats the last
 * state; a shared atomic flag holds that state across reporting threads.
 */
#include "core/network_reports.h"

#include <asio/post.hpp>

#include <atomic>
#include <memory>

namespace wendrix {

void follow_network_reports(NetworkStatus& network, WorkspaceStore& store, asio::any_io_executor loop) {
  auto last = std::make_shared<std::atomic<bool>>(network.online());
  network.on_change([last, &store, loop](bool online) {
    if (last->exchange(online) == online) return;
    asio::post(loop, [&store, online] { store.network_changed(online); });
  });
}

}  // namespace wendrix
