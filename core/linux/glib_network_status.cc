/*
 * Wraps GLib's default network monitor: the constructor connects a "network-changed" handler with
 * this object as user data, online() asks the monitor directly, and changed() forwards reports to
 * the stored callback; the destructor disconnects so no report reaches a destroyed object.
 */
#include "core/linux/glib_network_status.h"

#include <gio/gio.h>

namespace wendrix {

GlibNetworkStatus::GlibNetworkStatus() : monitor_(g_network_monitor_get_default()) {
  handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(&GlibNetworkStatus::changed), this);
}

GlibNetworkStatus::~GlibNetworkStatus() {
  if (handler_) g_signal_handler_disconnect(monitor_, handler_);
}

bool GlibNetworkStatus::online() const {
  return g_network_monitor_get_network_available(G_NETWORK_MONITOR(monitor_)) != FALSE;
}

void GlibNetworkStatus::on_change(std::function<void(bool online)> callback) { callback_ = std::move(callback); }

void GlibNetworkStatus::changed(void*, int available, void* self) {
  auto* status = static_cast<GlibNetworkStatus*>(self);
  // Reports that arrive before on_change is called are dropped.
  if (status->callback_) status->callback_(available != FALSE);
}

std::unique_ptr<NetworkStatus> make_system_network_status() { return std::make_unique<GlibNetworkStatus>(); }

}  // namespace wendrix
