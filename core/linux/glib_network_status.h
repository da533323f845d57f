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
  // Reports arrive on the main context that was the thread's default when
  // the first monitor was made (GLib's global one, unless pushed): a front
  // must run that context for them to come.
  void on_change(std::function<void(bool online)> callback) override;

 private:
  static void changed(void* monitor, int available, void* self);
  void* monitor_;
  unsigned long handler_ = 0;
  std::function<void(bool)> callback_;
};

}  // namespace wendrix
