/*
 * Implements GoogleCalendar in three layers: thin server calls through ApiClient, a per-owner
 * cache of status and events in `db_`, and load procedures that combine the two. Each procedure
 * first shows what the cache holds, then asks the server and shows and caches the answer. A
 * failure is reported only when no cached value was shown. Two views are kept apart: status_,
 * events_ and error_ for the calendar page, and card_status_, card_error_ and card_refreshing_ for
 * the account card. Each change is announced through changed_ with the view's name.
 */
#include "core/calendar/google_calendar.h"

#include <set>

#include "core/calendar/google_api.h"
#include "core/http_transport.h"

namespace wendrix {
namespace {

using nlohmann::json;

// For prefix "/api/google/events/" and id 42 the path is "/api/google/events/42/".
std::string id_path(std::string_view prefix, std::int64_t id) { return std::string(prefix) + std::to_string(id) + "/"; }

// Times as the cache keeps them: one ISO 8601 form, so that text order is time
// order; text that is no time is kept as it came.
std::string cache_time(const json& value) {
  // A value that is not a string, such as an absent field, becomes "" rather than its JSON text.
  if (!value.is_string()) return "";
  const std::string text = value.get<std::string>();
  const auto ms = parse_iso_time(text);
  return ms ? iso_time(*ms) : text;
}

std::string event_id_text(const json& event) {
  const auto it = event.find("id");
  if (it == event.end()) return "";
  // A numeric id becomes its JSON text, so 42 gives "42", the same key that delete_cached_event
  // builds with std::to_string; a string id keeps its text without quotes.
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string failure_text(const std::exception& e) { return e.what(); }

// The ids of the calendars with `selected` true, in every account of `status`.
std::set<std::string> selected_calendars(const json& status) {
  std::set<std::string> out;
  if (!status.is_object() || !status.contains("accounts") || !status["accounts"].is_array()) return out;
  for (const json& account : status["accounts"]) {
    if (!account.is_object() || !account.contains("calendars") || !account["calendars"].is_array()) continue;
    for (const json& c : account["calendars"]) {
      // Ids are kept as JSON text, so the number 7 and the string "7" differ; load_events compares
      // calendar_id the same way.
      if (c.is_object() && c.value("selected", false) && c.contains("id")) out.insert(c["id"].dump());
    }
  }
  return out;
}

// True only for an object whose `accounts` is a non-empty array.
bool has_accounts(const std::optional<json>& status) {
  return status && status->is_object() && status->contains("accounts") && (*status)["accounts"].is_array() &&
         !(*status)["accounts"].empty();
}

}  // namespace

// ---------------------------------------------------------------- server calls

asio::awaitable<json> GoogleCalendar::fetch_status(ApiClient& api, GoogleCaller caller) {
  co_return co_await api.api_request(std::string(kGoogleStatusPath), ApiOptions::get(), caller.token);
}

asio::awaitable<json> GoogleCalendar::start_connect(ApiClient& api, GoogleCaller caller) {
  co_return co_await api.api_request(std::string(kGoogleConnectPath), ApiOptions::with_body("POST", "{}"),
                                     caller.token);
}

asio::awaitable<json> GoogleCalendar::refresh(ApiClient& api, GoogleCaller caller) {
  co_return co_await api.api_request(std::string(kGoogleRefreshPath), ApiOptions::with_body("POST", "{}"),
                                     caller.token, kGoogleRefreshTimeout);
}

// Waits up to kGoogleSelectionTimeout; the other calls use the client's default except refresh.
asio::awaitable<json> GoogleCalendar::set_calendar_selected(ApiClient& api, GoogleCaller caller, std::int64_t id,
                                                            bool selected) {
  // Bodies are built before co_await: GCC 12 miscompiles a braced json list inside its operand.
  json body = json::object();
  body["selected"] = selected;
  co_return co_await api.api_request(id_path(kGoogleCalendarsPrefix, id), ApiOptions::with_body("PATCH", body.dump()),
                                     caller.token, kGoogleSelectionTimeout);
}

asio::awaitable<void> GoogleCalendar::set_calendar_color(ApiClient& api, GoogleCaller caller, std::int64_t id,
                                                         std::string color) {
  json body = json::object();
  body["color"] = color;
  co_await api.api_request(id_path(kGoogleCalendarsPrefix, id), ApiOptions::with_body("PATCH", body.dump()),
                           caller.token);
}

asio::awaitable<void> GoogleCalendar::set_event_color(ApiClient& api, GoogleCaller caller, std::int64_t id,
                                                      std::string color) {
  json body = json::object();
  body["color"] = color;
  co_await api.api_request(id_path(kGoogleEventsPrefix, id), ApiOptions::with_body("PATCH", body.dump()),
                           caller.token);
}

asio::awaitable<void> GoogleCalendar::disconnect_account(ApiClient& api, GoogleCaller caller, std::int64_t id) {
  ApiOptions options;
  options.method = "DELETE";
  co_await api.api_request(id_path(kGoogleAccountsPrefix, id), options, caller.token);
}

asio::awaitable<json> GoogleCalendar::fetch_events(ApiClient& api, GoogleCaller caller, std::string time_min,
                                                   std::string time_max) {
  const std::string path = std::string(kGoogleEventsPrefix) + "?time_min=" + percent_encode(time_min) +
                           "&time_max=" + percent_encode(time_max);
  co_return co_await api.api_request(path, ApiOptions::get(), caller.token);
}

asio::awaitable<json> GoogleCalendar::update_event(ApiClient& api, GoogleCaller caller, std::int64_t id,
                                                   json changes) {
  json event = co_await api.api_request(id_path(kGoogleEventsPrefix, id),
                                        ApiOptions::with_body("PATCH", changes.dump()), caller.token);
  // An answer without an id is returned but touches neither the cache nor the shown list.
  if (event.is_object() && event.contains("id")) {
    put_cached_event(caller.owner, event);
    // The copy is edited and stored only when an entry with the same id is shown, so an event
    // outside the list changes the cache but announces nothing.
    json list = events_;
    bool found = false;
    for (json& e : list) {
      if (e.is_object() && e.contains("id") && e["id"] == event["id"]) {
        e = event;
        found = true;
      }
    }
    if (found) set_events(std::move(list));
  }
  co_return event;
}

asio::awaitable<void> GoogleCalendar::delete_event(ApiClient& api, GoogleCaller caller, std::int64_t id) {
  ApiOptions options;
  options.method = "DELETE";
  co_await api.api_request(id_path(kGoogleEventsPrefix, id), options, caller.token);
  // Reached only after the server accepted the delete; a failed request throws before the cache or
  // the list changes.
  delete_cached_event(caller.owner, id);
  json list = json::array();
  bool found = false;
  for (const json& e : events_) {
    // The id is compared as a JSON number here, so only events whose id is numeric are removed
    // from the shown list.
    if (e.is_object() && e.contains("id") && e["id"] == id) {
      found = true;
    } else {
      list.push_back(e);
    }
  }
  if (found) set_events(std::move(list));
}

// ---------------------------------------------------------------- caches

void GoogleCalendar::save_cached_status(const std::string& owner, const json& status) {
  // The save time comes from clock_ in milliseconds, written as ISO text.
  db_.put_google_status(owner, status.dump(), iso_time(clock_.now_ms()));
}

std::optional<json> GoogleCalendar::load_cached_status(const std::string& owner) {
  const auto text = db_.get_google_status(owner);
  if (!text) return std::nullopt;
  // Cached text that no longer parses counts as no cache, not as an error.
  json parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

void GoogleCalendar::replace_cached_events(const std::string& owner, const std::string& start, const std::string& end,
                                           const json& events) {
  std::vector<GoogleEventCacheRow> rows;
  if (events.is_array()) {
    for (const json& e : events) {
      // Non-objects are left out of the cache, though the shown list passed by load_events may
      // still hold them.
      if (!e.is_object()) continue;
      rows.push_back({event_id_text(e), cache_time(e.value("start", json())), cache_time(e.value("end", json())),
                      e.dump()});
    }
  }
  // The window bounds are normalised like the event times, so the database compares like forms.
  db_.replace_google_events(owner, cache_time(start), cache_time(end), rows);
}

json GoogleCalendar::load_cached_events(const std::string& owner, const std::string& start, const std::string& end) {
  json out = json::array();
  // Rows whose payload no longer parses are skipped.
  for (const auto& row : db_.google_events_overlapping(owner, cache_time(start), cache_time(end))) {
    json parsed = json::parse(row.payload, nullptr, false);
    if (!parsed.is_discarded()) out.push_back(std::move(parsed));
  }
  return out;
}

void GoogleCalendar::put_cached_event(const std::string& owner, const json& event) {
  db_.put_google_event(owner, {event_id_text(event), cache_time(event.value("start", json())),
                               cache_time(event.value("end", json())), event.dump()});
}

void GoogleCalendar::delete_cached_event(const std::string& owner, std::int64_t id) {
  db_.delete_google_event(owner, std::to_string(id));
}

// ---------------------------------------------------------------- load procedures

asio::awaitable<void> GoogleCalendar::load(ApiClient& api, std::optional<GoogleCaller> caller, std::string start,
                                           std::string end) {
  // Without a caller both page views are emptied and nothing is fetched; error_ keeps its value.
  if (!caller) {
    set_status(std::nullopt);
    set_events(json::array());
    co_return;
  }
  // Cleared first, so a success after an earlier failure shows no error.
  set_error(std::nullopt);
  const std::optional<json> cached = load_cached_status(caller->owner);
  if (cached) set_status(cached);
  try {
    json answer = co_await fetch_status(api, *caller);
    set_status(answer);
    save_cached_status(caller->owner, answer);
  } catch (const std::exception& e) {
    // With a cached status on screen a failed request stays silent and the cached status remains.
    if (!cached) set_error(failure_text(e));
  }
  // Events load even after a failed status request, using whatever status_ now holds: fresh,
  // cached or earlier.
  co_await load_events(api, caller, std::move(start), std::move(end));
}

asio::awaitable<void> GoogleCalendar::load_events(ApiClient& api, std::optional<GoogleCaller> caller,
                                                  std::string start, std::string end) {
  // Without accounts there is nothing to fetch, so the list is emptied.
  if (!caller || !has_accounts(status_)) {
    set_events(json::array());
    co_return;
  }
  const std::set<std::string> selected = selected_calendars(*status_);
  json cached = load_cached_events(caller->owner, start, end);
  // Cached events stand in for a failed answer even when none of them is shown.
  const bool had_cache = !cached.empty();
  json shown = json::array();
  for (json& e : cached) {
    // Only cached events from calendars selected in the current status are shown; the server's
    // answer below is shown unfiltered.
    if (e.is_object() && e.contains("calendar_id") && selected.count(e["calendar_id"].dump()) != 0) {
      shown.push_back(std::move(e));
    }
  }
  set_events(std::move(shown));
  try {
    json answer = co_await fetch_events(api, *caller, start, end);
    // An answer without an `events` array counts as an empty list, which also replaces the
    // window's cache with no rows.
    json list = answer.is_object() && answer.contains("events") && answer["events"].is_array() ? answer["events"]
                                                                                                 : json::array();
    set_events(list);
    replace_cached_events(caller->owner, start, end, list);
  } catch (const std::exception& e) {
    if (!had_cache) set_error(failure_text(e));
  }
}

asio::awaitable<void> GoogleCalendar::load_card(ApiClient& api, std::optional<GoogleCaller> caller, bool forced,
                                                bool quiet) {
  if (!caller) {
    set_card(std::nullopt, card_error_, card_refreshing_);
    co_return;
  }
  // A quiet load keeps the current flag; otherwise the flag is on only for a forced refresh, e.g.
  // forced=true shows refreshing until the answer arrives.
  const bool refreshing = quiet ? card_refreshing_ : forced;
  const std::optional<json> cached = load_cached_status(caller->owner);
  // The cached status, else the one already on the card, is shown at once with the error cleared.
  set_card(cached ? cached : card_status_, std::nullopt, refreshing);
  // On failure `shown` stays at this status, so the card keeps the cached or previous one.
  std::optional<json> shown = card_status_;
  std::optional<std::string> error;
  try {
    // (Not a conditional expression: GCC 12 miscompiles co_await inside one.)
    json answer;
    if (forced) {
      answer = co_await refresh(api, *caller);
    } else {
      answer = co_await fetch_status(api, *caller);
    }
    save_cached_status(caller->owner, answer);
    shown = std::move(answer);
  } catch (const std::exception& e) {
    if (!cached) error = failure_text(e);
  }
  // The flag ends false unless the load was quiet, which leaves it as it was.
  set_card(shown, error, quiet ? card_refreshing_ : false);
}

asio::awaitable<void> GoogleCalendar::select_calendar(ApiClient& api, std::optional<GoogleCaller> caller,
                                                      std::int64_t id, bool selected) {
  if (!caller) co_return;
  std::optional<std::string> failure;
  try {
    const json calendar = co_await set_calendar_selected(api, *caller, id, selected);
    // The returned calendar replaces each entry with that id in a copy of the card status; with no
    // card status yet the answer is dropped and nothing is cached.
    if (card_status_ && card_status_->is_object() && card_status_->contains("accounts")) {
      json status = *card_status_;
      for (json& account : status["accounts"]) {
        if (!account.is_object() || !account.contains("calendars")) continue;
        for (json& c : account["calendars"]) {
          if (c.is_object() && c.value("id", json()) == json(id)) c = calendar;
        }
      }
      save_cached_status(caller->owner, status);
      set_card(std::move(status), card_error_, card_refreshing_);
    }
    co_return;
  } catch (const std::exception& e) {
    failure = failure_text(e);
  }
  // The failure is shown first, then a quiet load fetches the server's status so the card shows
  // the real selection.
  set_card(card_status_, failure, card_refreshing_);
  co_await load_card(api, caller, false, true);
  // The quiet load cleared the error only to show the status again: the failure stays said.
  if (!card_error_) set_card(card_status_, failure, card_refreshing_);
}

asio::awaitable<void> GoogleCalendar::disconnect(ApiClient& api, std::optional<GoogleCaller> caller, std::int64_t id) {
  if (!caller) co_return;
  // The old error is cleared before the request.
  set_card(card_status_, std::nullopt, card_refreshing_);
  std::optional<std::string> failure;
  try {
    co_await disconnect_account(api, *caller, id);
  } catch (const std::exception& e) {
    failure = failure_text(e);
  }
  // The status is reloaded whether or not the disconnect succeeded; a failure then replaces
  // whatever error the reload left.
  co_await load_card(api, caller, false, true);
  if (failure) set_card(card_status_, failure, card_refreshing_);
}

// ---------------------------------------------------------------- state

json GoogleCalendar::card() const {
  // An absent status or error is JSON null in the card object.
  return json{{"status", card_status_ ? *card_status_ : json(nullptr)},
              {"error", card_error_ ? json(*card_error_) : json(nullptr)},
              {"refreshing", card_refreshing_}};
}

void GoogleCalendar::set_status(std::optional<json> status) {
  status_ = std::move(status);
  changed_("googleStatus");
}

void GoogleCalendar::set_events(json events) {
  events_ = std::move(events);
  changed_("googleEvents");
}

void GoogleCalendar::set_error(std::optional<std::string> error) {
  // An equal error announces nothing, while status, events and card announce on every call.
  if (error == error_) return;
  error_ = std::move(error);
  changed_("googleError");
}

void GoogleCalendar::set_card(std::optional<json> status, std::optional<std::string> error, bool refreshing) {
  card_status_ = std::move(status);
  card_error_ = std::move(error);
  card_refreshing_ = refreshing;
  changed_("googleCard");
}

}  // namespace wendrix
