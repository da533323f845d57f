// What the server keeps of a user's connected calendar accounts: the accounts with their
// sealed tokens, their calendars and the events last read from them. Every row belongs to
// one Wendrix user (`user_id`); ids are integers issued by the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wendrix::server {

// The providers an account can come from.
inline constexpr const char* kGoogleProvider = "google";
inline constexpr const char* kDemoProvider = "demo";  // development mode's built-in stand-in

struct GoogleAccountRow {
  std::int64_t id = 0;
  std::string user_id;
  std::string provider;              // kGoogleProvider or kDemoProvider
  std::string email;                 // the Google account's address (the demo's caption)
  std::string sealed_refresh_token;  // sealed under the server key; empty for the demo
  std::string sealed_access_token;   // sealed; empty when none is kept
  std::int64_t access_expires_at_ms = 0;
};

struct GoogleCalendarRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;  // GoogleAccountRow::id
  std::string google_id;        // Google's calendar id
  std::string summary;
  bool selected = false;
  bool writable = false;
  std::optional<std::string> color;  // "#rrggbb"
};

struct GoogleEventRow {
  std::int64_t id = 0;
  std::int64_t calendar_id = 0;  // GoogleCalendarRow::id
  std::string google_id;         // Google's event id
  std::string title;
  std::string description;
  std::string location;
  std::string start;  // ISO 8601 UTC with milliseconds; all-day events start at 00:00 UTC
  std::string end;
  bool all_day = false;
  bool writable = false;
  std::string html_link;
  std::string conference_url;
  std::optional<std::string> color_override;  // "#rrggbb"
};

}  // namespace wendrix::server
