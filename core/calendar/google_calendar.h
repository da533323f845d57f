// The calendar's Google data on the client: the application server's Google
// calls, the per-user caches (`googleStatuses`, `googleEvents`) and the load
// procedures that show the cached copy first and then the server's answer,
// keeping the cached copy when the server cannot be asked.
//
// Two views show Google data and keep separate copies of the status: the
// calendar module (status(), events(), error()) and the settings card
// (card_status(), card_error(), card_refreshing()). They meet only through the
// cache and the server.
//
// Thread contract: the store's loop, like the database; the awaitables resume
// there. Loads are not sequenced: the answer that arrives last is shown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/api_client.h"
#include "core/clock.h"
#include "core/local_database.h"

namespace wendrix {

// Who asks: the signed-in user (the cache's owner) and the session's token.
struct GoogleCaller {
  std::string owner;
  std::string token;
};

class GoogleCalendar {
 public:
  // `changed` is called with the state member that changed: "googleStatus",
  // "googleEvents", "googleError" or "googleCard".
  GoogleCalendar(LocalDatabase& db, const Clock& clock, std::function<void(std::string_view)> changed)
      : db_(db), clock_(clock), changed_(std::move(changed)) {}

  // ---- the server's calls (paths and time-outs in google_api.h). Each throws
  // the server's or the transport's error.
  static asio::awaitable<nlohmann::json> fetch_status(ApiClient& api, GoogleCaller caller);
  static asio::awaitable<nlohmann::json> start_connect(ApiClient& api, GoogleCaller caller);
  static asio::awaitable<nlohmann::json> refresh(ApiClient& api, GoogleCaller caller);
  static asio::awaitable<nlohmann::json> set_calendar_selected(ApiClient& api, GoogleCaller caller, std::int64_t id,
                                                               bool selected);
  static asio::awaitable<void> set_calendar_color(ApiClient& api, GoogleCaller caller, std::int64_t id,
                                                  std::string color);
  static asio::awaitable<void> set_event_color(ApiClient& api, GoogleCaller caller, std::int64_t id, std::string color);
  static asio::awaitable<void> disconnect_account(ApiClient& api, GoogleCaller caller, std::int64_t id);
  static asio::awaitable<nlohmann::json> fetch_events(ApiClient& api, GoogleCaller caller, std::string time_min,
                                                      std::string time_max);
  // `changes`: any of title, description, location, start with end. The
  // answered event replaces its cached row and its entry in events().
  asio::awaitable<nlohmann::json> update_event(ApiClient& api, GoogleCaller caller, std::int64_t id,
                                               nlohmann::json changes);
  // The event leaves the cache and events().
  asio::awaitable<void> delete_event(ApiClient& api, GoogleCaller caller, std::int64_t id);

  // ---- the caches (all take the owner)
  void save_cached_status(const std::string& owner, const nlohmann::json& status);
  std::optional<nlohmann::json> load_cached_status(const std::string& owner);
  void replace_cached_events(const std::string& owner, const std::string& start, const std::string& end,
                             const nlohmann::json& events);
  nlohmann::json load_cached_events(const std::string& owner, const std::string& start, const std::string& end);
  void put_cached_event(const std::string& owner, const nlohmann::json& event);
  void delete_cached_event(const std::string& owner, std::int64_t id);

  // ---- the load procedures; failures end in the error texts, never thrown.
  // The calendar module's full load: status (cache first), then its events.
  // Without a caller, the status becomes none and the events empty.
  asio::awaitable<void> load(ApiClient& api, std::optional<GoogleCaller> caller, std::string start, std::string end);
  // The events of [start, end) of the selected calendars (cache first).
  asio::awaitable<void> load_events(ApiClient& api, std::optional<GoogleCaller> caller, std::string start,
                                    std::string end);
  // The settings card's load: `forced` asks the server to ask Google again;
  // `quiet` leaves the refreshing flag alone.
  asio::awaitable<void> load_card(ApiClient& api, std::optional<GoogleCaller> caller, bool forced, bool quiet);
  // The card's tick box: on success the answered calendar replaces its copy in
  // the card's status, which is cached; on failure the error text and a quiet load.
  asio::awaitable<void> select_calendar(ApiClient& api, std::optional<GoogleCaller> caller, std::int64_t id,
                                        bool selected);
  // The card's disconnection: then a quiet load; a failure becomes the error text.
  asio::awaitable<void> disconnect(ApiClient& api, std::optional<GoogleCaller> caller, std::int64_t id);

  // ---- state
  const std::optional<nlohmann::json>& status() const { return status_; }
  const nlohmann::json& events() const { return events_; }
  const std::optional<std::string>& error() const { return error_; }
  // {"status", "error", "refreshing"}
  nlohmann::json card() const;

 private:
  void set_status(std::optional<nlohmann::json> status);
  void set_events(nlohmann::json events);
  void set_error(std::optional<std::string> error);
  void set_card(std::optional<nlohmann::json> status, std::optional<std::string> error, bool refreshing);

  LocalDatabase& db_;
  const Clock& clock_;
  std::function<void(std::string_view)> changed_;
  std::optional<nlohmann::json> status_;
  nlohmann::json events_ = nlohmann::json::array();
  std::optional<std::string> error_;
  std::optional<nlohmann::json> card_status_;
  std::optional<std::string> card_error_;
  bool card_refreshing_ = false;
};

}  // namespace wendrix
