// The calendar bridge: connects a user's Google accounts (OAuth 2.0 authorisation code),
// keeps their calendars and the events last read, and carries out event changes on Google.
// With the demo provider (development mode, no Google client configured) the same calls run
// against a built-in demo account whose calendars and events live only in the database.
//
// Refresh and access tokens are sealed under the server key (bound to their user and
// account) and leave this class only towards Google: no answer and no error text holds one.
// Every failure is an ApiError with the text the client shows. Thread-safe: state lives in
// storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "server/google_api.h"
#include "server/server_key.h"
#include "server/server_storage.h"

namespace wendrix::server {

struct GoogleSettings {
  std::optional<GoogleConfig> google;  // Google's client, when configured
  bool demo = false;                   // offer the demo provider when Google is not configured
  std::int64_t state_ttl_ms = 15 * 60 * 1000;
  // The longest range one events query may ask for.
  std::int64_t max_range_ms = std::int64_t{400} * 24 * 60 * 60 * 1000;
};

// A page for the browser that comes back from the authorisation.
struct BrowserPage {
  int status = 200;
  std::string html;
};

class GoogleService {
 public:
  GoogleService(ServerStorage& storage, const ServerKey& key, const Clock& clock, GoogleSettings settings);

  // The address the demo's connection page is served from ("http://127.0.0.1:8787").
  void set_own_address(std::string address) { own_address_ = std::move(address); }
  bool demo_offered() const { return !settings_.google && settings_.demo; }

  // {"accounts": [{"id", "email", "demo"?, "calendars": [{"id", "summary", "selected",
  // "writable", "color"}]}]}, from storage.
  nlohmann::ordered_json status(const std::string& user_id);
  // Asks the providers for every account's calendars again, then answers the status.
  nlohmann::ordered_json refresh(const std::string& user_id);
  // {"authorization_url"}: the page that grants access; its state is bound to the user.
  nlohmann::ordered_json connect(const std::string& user_id);
  // Google's redirect: `state`, and `code` or `error`.
  BrowserPage finish_google(const std::string& state, const std::string& code, const std::string& error);
  // The demo provider's connection page: completes at once.
  BrowserPage finish_demo(const std::string& state);

  // `selected` and/or `color`; answers the calendar.
  nlohmann::ordered_json update_calendar(const std::string& user_id, std::int64_t id, const nlohmann::json& body);
  // Revokes the grant at Google, then forgets the account with its calendars and events.
  void disconnect(const std::string& user_id, std::int64_t id);

  // {"events": […]}: the events of the selected calendars overlapping [time_min, time_max).
  nlohmann::ordered_json events(const std::string& user_id, const std::string& time_min, const std::string& time_max);
  // Any of `title`, `description`, `location`, `start` with `end`, `color`; answers the event.
  nlohmann::ordered_json update_event(const std::string& user_id, std::int64_t id, const nlohmann::json& body);
  void delete_event(const std::string& user_id, std::int64_t id);

 private:
  std::string seal(const GoogleAccountRow& account, std::string_view what, std::string_view token) const;
  std::string open(const GoogleAccountRow& account, std::string_view what, std::string_view sealed) const;
  // A good access token of a Google account, refreshed when it expires within a minute.
  std::string access_token(const GoogleAccountRow& account, bool force_refresh);
  // Runs `call` with an access token; on 401 refreshes once and runs it again.
  template <class Call>
  auto with_access(const GoogleAccountRow& account, Call call);
  void list_calendars(const GoogleAccountRow& account);
  void seed_demo(const GoogleAccountRow& account);
  const GoogleApi& api() const { return *api_; }

  ServerStorage& storage_;
  const ServerKey& key_;
  const Clock& clock_;
  GoogleSettings settings_;
  std::optional<GoogleApi> api_;
  std::string own_address_;
};

}  // namespace wendrix::server
