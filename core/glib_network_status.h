// Network reachability from GLib's network monitor (netlink on Linux).
// `online()` asks the monitor each time; change reports arrive through
// `on_change` while a GLib main loop runs (the desktop host's).
#pragma once

#include <functional>

#include "core/network_status.h"

namespace wendrix {

class GlibNetworkStatus final : public NetworkStatus {
 public:
  GlibNetworkStatus();
  ~GlibNetworkStatus() override;
  GlibNetworkStatus(const GlibNetworkStatus&) = delete;
  GlibNetworkStatus& operator=(const GlibNetworkStatus&) = delete;

  bool online() const override;
  // Called with the new state whenever the monitor reports a change.
  void on_change(std::function<void(bool online)> callback);

 private:
  static void changed(void* monitor, int available, void* self);
  void* monitor_;
  unsigned long handler_ = 0;
  std::function<void(bool)> callback_;
};

}  // namespace wendrix
