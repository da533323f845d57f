/*
 * Converts between Unix milliseconds and ISO 8601 text. SystemClock reads the system clock.
 * iso_time formats a fixed-width UTC stamp. parse_iso_time reads such stamps back, and zone
 * offsets too, through two cursor helpers that share one position and move it only when they
 * match, so a failed optional part leaves the cursor where it was for the next check.
 */
#include "core/clock.h"

#include <chrono>
#include <cstdio>

namespace wendrix {

// Since C++20, std::chrono::system_clock counts from the Unix epoch, so the count is Unix
// milliseconds directly.
std::int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_time(std::int64_t unix_ms) {
  using namespace std::chrono;
  // floor rounds negative times down to the previous day, so the time of day stays non-negative;
  // for example, -1 ms gives 1969-12-31T23:59:59.999Z.
  const sys_time<milliseconds> t{milliseconds{unix_ms}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[32];
  // The 32-byte buffer holds the 24 characters with room to spare; a year outside 0 to 9999 prints
  // wider, so the fixed width holds only inside that range.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

namespace {

// Reads exactly `width` decimal digits at `at` and moves past them.
bool read_digits(std::string_view text, std::size_t& at, std::size_t width, int& out) {
  // Too little text left fails before any digit is read, and `at` and `out` stay unchanged.
  if (text.size() < at + width) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += width;
  out = value;
  return true;
}

bool read_one_of(std::string_view text, std::size_t& at, std::string_view choices) {
  if (at >= text.size() || choices.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_iso_time(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // Only the date, the T and hours:minutes are required; seconds, the fraction and the zone are
  // checked separately below.
  if (!read_digits(text, at, 4, y) || !read_one_of(text, at, "-") || !read_digits(text, at, 2, mo) ||
      !read_one_of(text, at, "-") || !read_digits(text, at, 2, d) || !read_one_of(text, at, "Tt") ||
      !read_digits(text, at, 2, h) || !read_one_of(text, at, ":") || !read_digits(text, at, 2, mi)) {
    return std::nullopt;
  }
  // A fraction is read only after seconds, so "10:30.5Z" fails at the zone check on the dot.
  if (read_one_of(text, at, ":")) {
    if (!read_digits(text, at, 2, s)) return std::nullopt;
    if (read_one_of(text, at, ".,")) {
      std::size_t count = 0;
      // Every fraction digit is consumed but only the first three count: ".5" gives 500 and
      // ".123456" gives 123.
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++count) {
        if (count < 3) ms = ms * 10 + (text[at] - '0');
      }
      // A separator with no digits after it, as in "10:30:00.Z", is refused.
      if (count == 0) return std::nullopt;
      for (; count < 3; ++count) ms *= 10;
    }
  }
  int offset_minutes = 0;
  if (!read_one_of(text, at, "Zz")) {
    // A zone is required; a time without "Z" or a sign is refused.
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    // The offset needs a colon, so "+0200" is refused.
    if (!read_digits(text, at, 2, oh) || !read_one_of(text, at, ":") || !read_digits(text, at, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // For example, "-05:30" gives -330 minutes. Subtracting it below turns local 10:00 into 15:30
    // UTC.
    offset_minutes = sign * (oh * 60 + om);
  }
  // The whole text must be used. Hour 24 and a leap second 60 are refused.
  if (at != text.size() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() rejects days the month lacks, such as 2023-02-30 or 2023-02-29.
  if (!date.ok()) return std::nullopt;
  const auto t = sys_days{date} + hours{h} + minutes{mi - offset_minutes} + seconds{s} + milliseconds{ms};
  // iso_time writes four-digit years only.
  static const auto first = sys_days{year{0} / January / 1};
  static const auto end = sys_days{year{10000} / January / 1};
  // The range is checked after the offset is applied, so "0000-01-01T00:30+01:00" falls before
  // year 0 in UTC and is refused.
  if (t < first || t >= end) return std::nullopt;
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

}  // namespace wendrix
