// Wall-clock time for record stamps. Abstract so tests can use a manual clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendrix {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
};

// A clock that only moves when told to; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms) : now_(start_ms) {}
  std::int64_t now_ms() const override { return now_; }
  void advance(std::int64_t ms) { now_ += ms; }
  void set(std::int64_t ms) { now_ = ms; }

 private:
  std::int64_t now_;
};

// ISO 8601 UTC text with milliseconds and a trailing "Z", always 24 characters
// for years 0 to 9999, so that times compare correctly as text.
std::string iso_time(std::int64_t unix_ms);

// Reads an ISO 8601 time with a date, hours, minutes, optional seconds and
// fraction, and a zone ("Z" or an offset such as "+02:00"): milliseconds since
// the Unix epoch, the fraction cut to milliseconds. Nothing for any other
// text, an impossible date or time, or a time outside years 0 to 9999 in UTC.
std::optional<std::int64_t> parse_iso_time(std::string_view text);

}  // namespace wendrix
