// Wall-clock time. Abstract so tests can move time by hand (code expiry, rate limits).
#pragma once

#include <cstdint>
#include <string>

namespace wendrix::server {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch. Safe to call from any thread.
  virtual std::int64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
};

// ISO 8601 UTC text with milliseconds and a trailing "Z" (24 characters for years 0 to
// 9999), so that times compare correctly as text.
std::string iso_time(std::int64_t unix_ms);

}  // namespace wendrix::server
