// Whether the device reports a network. Abstract so tests and hosts without a
// network monitor can say "online" or drive changes by hand.
#pragma once

namespace wendrix {

class NetworkStatus {
 public:
  virtual ~NetworkStatus() = default;
  virtual bool online() const = 0;
};

// Always online: for fronts that have no monitor (a sync then simply fails
// with the transport's error when there is no network).
class AlwaysOnline final : public NetworkStatus {
 public:
  bool online() const override { return true; }
};

// Online until told otherwise; for tests.
class ManualNetworkStatus final : public NetworkStatus {
 public:
  bool online() const override { return online_; }
  void set(bool online) { online_ = online; }

 private:
  bool online_ = true;
};

}  // namespace wendrix
