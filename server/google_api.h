// Google's side of the calendar bridge: OAuth 2.0 (authorisation code, refresh,
// revocation) and the Calendar API v3 calls the server makes, over HTTPS with libcurl.
// Every base address is configurable, so tests point them at a fake Google on loopback.
//
// Thread contract: stateless apart from its configuration; every call blocks (run it on a
// handler thread) and may be made from any thread.
// Tokens travel only in headers and request bodies, never in an address, and no error
// message carries one.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/google_rows.h"

namespace wendrix::server {

struct GoogleConfig {
  std::string client_id;
  std::string client_secret;
  std::string redirect_url;  // where Google sends the browser back: this server's /api/google/callback/
  std::string auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token_url = "https://oauth2.googleapis.com/token";
  std::string revoke_url = "https://oauth2.googleapis.com/revoke";
  std::string api_url = "https://www.googleapis.com/calendar/v3";
  std::chrono::milliseconds timeout{20000};
};

// Why a call to Google failed, as the bridge must react to it.
enum class GoogleFailure {
  kUnauthorized,  // 401: the access token is no longer good (refresh and try once more)
  kGrantRevoked,  // the refresh token was refused (invalid_grant): connect again
  kRateLimited,   // 429, or 403 with a rate-limit reason
  kForbidden,     // 403 otherwise
  kNotFound,      // 404 or 410
  kRejected,      // another 4xx
  kServerError,   // 5xx
  kBadAnswer,     // an answer that is not what the API promises
  kUnreachable,   // no answer (connection, time-out)
};

class GoogleError : public std::runtime_error {
 public:
  GoogleError(GoogleFailure failure, const std::string& message) : std::runtime_error(message), failure_(failure) {}
  GoogleFailure failure() const { return failure_; }

 private:
  GoogleFailure failure_;
};

struct GoogleTokens {
  std::string access_token;
  std::int64_t expires_in_s = 0;
  std::string refresh_token;  // empty when Google sent none (a refresh keeps the old one)
};

// A calendar as Google lists it; `color` is its background colour, normalised.
struct GoogleCalendarEntry {
  std::string google_id;
  std::string summary;
  bool primary = false;
  bool writable = false;
  std::string color;  // "#rrggbb" or ""
};

class GoogleApi {
 public:
  explicit GoogleApi(GoogleConfig config);

  const GoogleConfig& config() const { return config_; }

  // The page where the user grants calendar access; `state` comes back with the code.
  std::string authorization_url(std::string_view state) const;

  GoogleTokens exchange_code(std::string_view code) const;
  GoogleTokens refresh(std::string_view refresh_token) const;
  // Ends the grant. A token Google no longer knows counts as revoked.
  void revoke(std::string_view token) const;

  // The address of the account (its primary calendar's id).
  std::string account_email(std::string_view access_token) const;
  // Every calendar of the account, all pages.
  std::vector<GoogleCalendarEntry> calendars(std::string_view access_token) const;
  // Single events (recurrences expanded) overlapping [time_min, time_max), all pages;
  // cancelled events are left out. `writable` is the calendar's. Rows carry no ids.
  std::vector<GoogleEventRow> events(std::string_view access_token, std::string_view calendar_id,
                                     std::string_view time_min, std::string_view time_max, bool writable) const;
  // Sends the changed fields (Google's names) and answers the event as Google has it now.
  GoogleEventRow patch_event(std::string_view access_token, std::string_view calendar_id, std::string_view event_id,
                             const nlohmann::json& changes, bool writable) const;
  // An event Google no longer has counts as deleted.
  void delete_event(std::string_view access_token, std::string_view calendar_id, std::string_view event_id) const;

 private:
  GoogleConfig config_;
};

// "#rrggbb" in lower case from "#RRGGBB", "rrggbb" and the like (surrounding blanks
// ignored); "" for anything else.
std::string normalise_color(std::string_view text);

// Google's event time ({"dateTime": …} or {"date": …}) as ISO 8601 UTC text with
// milliseconds; "" when it is neither.
std::string google_event_time(const nlohmann::json& time);

}  // namespace wendrix::server
