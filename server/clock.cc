/*
 * Reads the system clock as Unix milliseconds and formats a millisecond time as ISO 8601 UTC text.
 */
#include "server/clock.h"

#include <chrono>
#include <cstdio>

namespace wendrix::server {

std::int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_time(std::int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{unix_ms}};
  // floor, not truncation, keeps times before 1970 on the right day: -1 ms gives
  // 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  // 40 bytes hold the 24 characters of years 0 to 9999 with room to spare.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

}  // namespace wendrix::server
