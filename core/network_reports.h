// Hands the platform's network reports to the workspace store: a lost network
// shows "offline" at once, a regained one starts a sync. Used by the fronts
// that live long enough to see the network change (desktop, `wendrix serve`).
#pragma once

#include <asio/any_io_executor.hpp>

#include "core/network_status.h"
#include "core/workspace_store.h"

namespace wendrix {

// Reports may come on any thread; each reaches the store on its loop. Only a
// change of state counts: monitors also report route changes that leave the
// network as it was, and those ask for nothing.
// REQUIRES: `store` lives until `network.on_change(nullptr)` or the loop
// has stopped for good.
void follow_network_reports(NetworkStatus& network, WorkspaceStore& store, asio::any_io_executor loop);

}  // namespace wendrix
