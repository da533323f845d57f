// Whether the device reports a network. Abstract so tests and hosts without a
// network monitor can say "online" or drive changes by hand.
#pragma once

#include <functional>
#include <memory>

namespace wendrix {

class NetworkStatus {
 public:
  virtual ~NetworkStatus() = default;
  virtual bool online() const = 0;
  // Calls `callback` with the new state whenever the platform reports a
  // change, on the thread that reports it; replaces an earlier callback (an
  // empty one stops the reports). A status that never changes never calls it.
  virtual void on_change(std::function<void(bool online)> callback) { (void)callback; }
};

// The platform's network monitor (linux/glib_network_status.cc: GLib's).
std::unique_ptr<NetworkStatus> make_system_network_status();

// Always online: for fronts that have no monitor (a sync then simply fails
// with the transport's error when there is no network).
class AlwaysOnline final : public NetworkStatus {
 public:
  bool online() const override { return true; }
};

// Online until told otherwise; for tests. `set` reports a change as a
// monitor would, on the caller's thread.
class ManualNetworkStatus final : public NetworkStatus {
 public:
  bool online() const override { return online_; }
  void on_change(std::function<void(bool online)> callback) override { callback_ = std::move(callback); }
  void set(bool online) {
    const bool changed = online != online_;
    online_ = online;
    if (changed && callback_) callback_(online);
  }

 private:
  bool online_ = true;
  std::function<void(bool)> callback_;
};

}  // namespace wendrix
