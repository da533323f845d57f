/*
 * Carries out the calendar bridge. Each public method reads rows from ServerStorage and either
 * talks to Google through the optional GoogleApi, which exists only when a Google client is
 * configured, or uses the demo provider, whose calendars and events live only in storage. It then
 * answers JSON or a browser page. Tokens go through seal and open, which bind each sealed token to
 * its kind, user and account email. access_token keeps the access token current, and with_access
 * wraps every Google call with one retry after a 401. A connection runs connect, then
 * finish_google or finish_demo, matched through a hashed state row. Event edits go to Google first
 * and are then written to storage.
 */
#include "server/google_service.h"

#include <algorithm>
#include <iterator>

#include "server/api_error.h"
#include "server/base64url.h"
#include "server/crypto.h"

namespace wendrix::server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Day and hour lengths in milliseconds, used by the UTC day arithmetic of seed_demo.
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
constexpr std::int64_t kHourMs = 60 * 60 * 1000;
// An access token this close to its end is refreshed before use.
constexpr std::int64_t kAccessMarginMs = 60 * 1000;
// Stored in the email field of demo accounts, so status shows it where a Google address would be.
constexpr const char* kDemoEmail = "Demo calendars (not Google)";

// Turns a Google failure into the status and text the client shows. `account` is null in
// finish_google, before any account row exists, and the text then names "this account".
// Unauthorized and revoked both become 409 asking for a reconnection, because reaching this point
// means a refresh did not help. The final return covers a failure value outside the listed cases.
ApiError google_failed(const GoogleError& e, const GoogleAccountRow* account) {
  switch (e.failure()) {
    case GoogleFailure::kUnauthorized:
    case GoogleFailure::kGrantRevoked:
      return ApiError(409, "Google no longer grants access to " + (account ? account->email : std::string("this account")) +
                               "; disconnect it and connect it again");
    case GoogleFailure::kRateLimited: return ApiError(429, "Google is limiting requests; try again in a minute");
    case GoogleFailure::kForbidden: return ApiError(403, "Google refused access to this calendar");
    case GoogleFailure::kNotFound: return ApiError(404, "Google no longer has this calendar or event");
    case GoogleFailure::kRejected: return ApiError(502, "Google refused the request");
    case GoogleFailure::kServerError: return ApiError(502, "Google is not answering; try again later");
    case GoogleFailure::kBadAnswer: return ApiError(502, "Google sent an answer that could not be read");
    case GoogleFailure::kUnreachable: return ApiError(504, "Google could not be reached; try again later");
  }
  return ApiError(502, "Google refused the request");
}

// An unset colour becomes JSON null rather than an empty string, so the client can tell "no
// colour" apart.
ordered_json color_json(const std::optional<std::string>& color) {
  return color ? ordered_json(*color) : ordered_json(nullptr);
}

// Only the local id goes out; the account id and Google's calendar id stay on the server.
ordered_json calendar_json(const GoogleCalendarRow& c) {
  return ordered_json{{"id", c.id},
                      {"summary", c.summary},
                      {"selected", c.selected},
                      {"writable", c.writable},
                      {"color", color_json(c.color)}};
}

ordered_json event_json(const GoogleEventRow& e) {
  return ordered_json{{"id", e.id},
                      {"calendar_id", e.calendar_id},
                      {"google_event_id", e.google_id},
                      {"title", e.title},
                      {"description", e.description},
                      {"location", e.location},
                      {"start", e.start},
                      {"end", e.end},
                      {"all_day", e.all_day},
                      {"writable", e.writable},
                      {"html_link", e.html_link},
                      {"conference_url", e.conference_url},
                      {"color_override", color_json(e.color_override)}};
}

// Replaces the five HTML-significant characters with entities and copies every other byte
// unchanged, so UTF-8 text passes through. The heading and text, including error details derived
// from Google's answers, then read as literal content.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only the heading and text are escaped; the surrounding markup and style are fixed literals.
BrowserPage page(int status, std::string_view heading, std::string_view text) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Wendrix</title>"
      "<style>body{font:16px system-ui,sans-serif;max-width:32em;margin:4em auto;padding:0 1em;"
      "color:#1b1916;background:#f4f0ea}</style></head><body><h1>";
  html += html_escape(heading);
  html += "</h1><p>";
  html += html_escape(text);
  html += "</p></body></html>";
  return {status, std::move(html)};
}

// Built once on first use (a function-local static) and shared by every missing, expired or reused
// state.
const BrowserPage& stale_state_page() {
  static const BrowserPage p = page(400, "This connection link is not valid",
                                    "It was already used, has expired or was not made by this server. "
                                    "Start again from Wendrix's settings.");
  return p;
}

// Storage keys state rows by this SHA-256 digest, and the raw state exists only in the
// authorisation link, so a stored row alone does not reproduce the link.
std::string hash_state(std::string_view state) { return sha256(state); }

// ISO 8601 in the exact form the server stores, or an error naming the field.
std::string instant(const json& value, const char* name) {
  // A non-string and an unparsable string get the same message. Re-emitting through iso_time puts
  // every stored time in one textual form, which later code compares as strings.
  if (!value.is_string()) throw ApiError(400, std::string(name) + " must be an ISO 8601 time");
  const auto ms = parse_iso_time(value.get<std::string>());
  if (!ms) throw ApiError(400, std::string(name) + " must be an ISO 8601 time");
  return iso_time(*ms);
}

// Google's form of a new start or end: a date for all-day events, else an instant.
json google_time(const std::string& iso, bool all_day) {
  // The first ten characters of the normalised instant are its YYYY-MM-DD date in UTC.
  if (all_day) return json{{"date", iso.substr(0, 10)}};
  return json{{"dateTime", iso}};
}

// The demo's calendars: (google id, summary, writable, colour).
struct DemoCalendar {
  const char* id;
  const char* summary;
  bool writable;
  const char* color;
};
// Order matters: Slot::calendar in seed_demo indexes this array, so reordering it moves demo
// events between calendars.
constexpr DemoCalendar kDemoCalendars[] = {
    {"demo-work", "Demo: Work", true, "#3b6ea8"},
    {"demo-personal", "Demo: Personal", true, "#c45c26"},
    {"demo-holidays", "Demo: Holidays (read only)", false, "#2e7d5b"},
};

// The rows carry no ids, which storage assigns, and all of them start unselected.
std::vector<GoogleCalendarRow> demo_calendar_rows() {
  std::vector<GoogleCalendarRow> rows;
  for (const auto& c : kDemoCalendars) {
    GoogleCalendarRow row;
    row.google_id = c.id;
    row.summary = c.summary;
    row.writable = c.writable;
    row.color = c.color;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Google's calendar list as rows: the primary calendar starts selected.
std::vector<GoogleCalendarRow> calendar_rows(const std::vector<GoogleCalendarEntry>& entries) {
  std::vector<GoogleCalendarRow> rows;
  for (const auto& e : entries) {
    GoogleCalendarRow row;
    row.google_id = e.google_id;
    row.summary = e.summary;
    row.writable = e.writable;
    row.selected = e.primary;
    // Google's empty colour stays unset and is answered as null.
    if (!e.color.empty()) row.color = e.color;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// api_ exists exactly when settings carry a Google config. Every api() call dereferences it, so
// each path reaching one first checks api_, either directly or through access_token.
GoogleService::GoogleService(ServerStorage& storage, const ServerKey& key, const Clock& clock, GoogleSettings settings)
    : storage_(storage), key_(key), clock_(clock), settings_(std::move(settings)) {
  if (settings_.google) api_.emplace(*settings_.google);
}

// The associated data binds the sealed token to its kind ("access" or "refresh"), its user and the
// account's email. Opening under any other kind, user or email fails the authentication, so a
// token cannot be moved between rows.
std::string GoogleService::seal(const GoogleAccountRow& account, std::string_view what, std::string_view token) const {
  const std::string aad = "google-token/" + std::string(what) + "/" + account.user_id + "/" + account.email;
  return aes_gcm_seal(key_.google_token_seal_key(), token, aad);
}

std::string GoogleService::open(const GoogleAccountRow& account, std::string_view what,
                                std::string_view sealed) const {
  const std::string aad = "google-token/" + std::string(what) + "/" + account.user_id + "/" + account.email;
  auto token = aes_gcm_open(key_.google_token_seal_key(), sealed, aad);
  // The failure text names no token. A 500 follows because the stored value or the key no longer
  // match.
  if (!token) throw ApiError(500, "A stored Google token cannot be opened");
  return *token;
}

// A sealed access token is reused only when it outlives now plus the one-minute margin. For
// example, one expiring 30 s from now is refreshed.
std::string GoogleService::access_token(const GoogleAccountRow& account, bool force_refresh) {
  if (!api_) throw ApiError(503, "Google calendars are not configured on this server");
  const std::int64_t now = clock_.now_ms();
  if (!force_refresh && !account.sealed_access_token.empty() && account.access_expires_at_ms > now + kAccessMarginMs) {
    return open(account, "access", account.sealed_access_token);
  }
  GoogleTokens tokens;
  try {
    // A refresh failure is mapped to ApiError here, so with_access, which catches only
    // GoogleError, does not retry it.
    tokens = api().refresh(open(account, "refresh", account.sealed_refresh_token));
  } catch (const GoogleError& e) {
    throw google_failed(e, &account);
  }
  GoogleAccountRow updated = account;
  updated.sealed_access_token = seal(account, "access", tokens.access_token);
  // The expiry is measured from `now`, read before the refresh call, so it errs early. For
  // example, expires_in_s 3600 gives now + 3 600 000.
  updated.access_expires_at_ms = now + tokens.expires_in_s * 1000;
  if (!tokens.refresh_token.empty()) {
    // Google rotated the refresh token: keep the new one.
    updated.sealed_refresh_token = seal(account, "refresh", tokens.refresh_token);
    // A rotated refresh token makes the whole row saved; otherwise only the access-token columns
    // are written.
    storage_.save_google_account(updated);
  } else {
    storage_.set_google_access_token(account.user_id, account.id, updated.sealed_access_token,
                                     updated.access_expires_at_ms);
  }
  return tokens.access_token;
}

// The first call uses the cached or refreshed token. Only a kUnauthorized from the call itself
// forces a refresh and a second call. A second 401, or any other GoogleError, is rethrown to the
// outer handler and becomes ApiError. ApiErrors from access_token pass through unchanged.
template <class Call>
auto GoogleService::with_access(const GoogleAccountRow& account, Call call) {
  try {
    try {
      return call(access_token(account, false));
    } catch (const GoogleError& e) {
      if (e.failure() != GoogleFailure::kUnauthorized) throw;
    }
    return call(access_token(account, true));
  } catch (const GoogleError& e) {
    throw google_failed(e, &account);
  }
}

// Reads both tables once, then groups calendars under their account by account_id. An account
// without calendars still appears with an empty array, and "demo" is set only on demo accounts.
ordered_json GoogleService::status(const std::string& user_id) {
  const auto accounts = storage_.google_accounts(user_id);
  const auto calendars = storage_.google_calendars(user_id);
  ordered_json list = ordered_json::array();
  for (const auto& account : accounts) {
    ordered_json entry{{"id", account.id}, {"email", account.email}};
    if (account.provider == kDemoProvider) entry["demo"] = true;
    ordered_json cals = ordered_json::array();
    for (const auto& c : calendars) {
      if (c.account_id == account.id) cals.push_back(calendar_json(c));
    }
    entry["calendars"] = std::move(cals);
    list.push_back(std::move(entry));
  }
  return ordered_json{{"accounts", std::move(list)}};
}

void GoogleService::list_calendars(const GoogleAccountRow& account) {
  // The demo account needs no Google call; its fixed calendar rows are installed again.
  if (account.provider == kDemoProvider) {
    storage_.replace_google_calendars(account.user_id, account.id, demo_calendar_rows());
    return;
  }
  const auto entries = with_access(account, [&](const std::string& token) { return api().calendars(token); });
  storage_.replace_google_calendars(account.user_id, account.id, calendar_rows(entries));
}

ordered_json GoogleService::refresh(const std::string& user_id) {
  // Every listing is asked for before anything is written for a later account: a failure
  // leaves the accounts already listed updated and the others as they were.
  for (const auto& account : storage_.google_accounts(user_id)) list_calendars(account);
  return status(user_id);
}

// Fails only when neither Google nor the demo is offered. The state is 32 random bytes in
// base64url, kept as its hash with an expiry of now + state_ttl_ms (15 minutes by default).
ordered_json GoogleService::connect(const std::string& user_id) {
  if (!api_ && !settings_.demo) throw ApiError(503, "Google calendars are not configured on this server");
  const std::string state = base64url_encode(random_bytes(32));
  const std::int64_t now = clock_.now_ms();
  storage_.insert_google_state(hash_state(state), user_id, now + settings_.state_ttl_ms, now);
  const std::string url =
      api_ ? api().authorization_url(state) : own_address_ + "/api/google/demo/?state=" + state;
  return ordered_json{{"authorization_url", url}};
}

// The order of checks is: Google configured, state present, state consumed, then error or code.
// The state is consumed before a denied grant is recognised, so any outcome after that point
// requires a new connect.
BrowserPage GoogleService::finish_google(const std::string& state, const std::string& code, const std::string& error) {
  if (!api_) return page(404, "Google calendars are not configured on this server", "Nothing was connected.");
  if (state.empty()) return stale_state_page();
  const auto user_id = storage_.consume_google_state(hash_state(state), clock_.now_ms());
  if (!user_id) return stale_state_page();
  // A denial, or a redirect without a code, ends with nothing stored.
  if (!error.empty() || code.empty()) {
    return page(200, "Google calendars were not connected", "Access was not granted. You can close this page.");
  }
  try {
    // Everything is asked of Google before the first row is written.
    const GoogleTokens tokens = api().exchange_code(code);
    const std::string email = api().account_email(tokens.access_token);
    const auto entries = api().calendars(tokens.access_token);
    GoogleAccountRow account;
    account.user_id = *user_id;
    account.provider = kGoogleProvider;
    account.email = email;
    const auto existing = storage_.google_accounts(*user_id);
    // A new Google account cannot be kept without a refresh token, but an existing one with the
    // same email can be reconnected from an answer that lacks it.
    const bool known = std::any_of(existing.begin(), existing.end(), [&](const GoogleAccountRow& a) {
      return a.provider == kGoogleProvider && a.email == email;
    });
    if (tokens.refresh_token.empty() && !known) throw GoogleError(GoogleFailure::kBadAnswer, "no refresh token");
    if (!tokens.refresh_token.empty()) account.sealed_refresh_token = seal(account, "refresh", tokens.refresh_token);
    account.sealed_access_token = seal(account, "access", tokens.access_token);
    // Expiry is measured from a clock reading taken after the Google calls.
    account.access_expires_at_ms = clock_.now_ms() + tokens.expires_in_s * 1000;
    const std::vector<GoogleCalendarRow> rows = calendar_rows(entries);
    // The id storage returns for the account is the one its calendars are filed under.
    const GoogleAccountRow stored = storage_.save_google_account(account);
    storage_.replace_google_calendars(*user_id, stored.id, rows);
    return page(200, "Google calendars connected", "You can close this page and return to Wendrix.");
  } catch (const GoogleError& e) {
    const ApiError failure = google_failed(e, nullptr);
    return page(502, "Google calendars were not connected", failure.detail());
  }
}

BrowserPage GoogleService::finish_demo(const std::string& state) {
  if (!demo_offered()) return page(404, "The demo calendars are not offered here", "Nothing was connected.");
  // An empty state goes straight to the stale page without touching storage.
  const auto user_id = state.empty() ? std::nullopt : storage_.consume_google_state(hash_state(state), clock_.now_ms());
  if (!user_id) return stale_state_page();
  GoogleAccountRow account;
  account.user_id = *user_id;
  account.provider = kDemoProvider;
  account.email = kDemoEmail;
  // The steps run in turn: account row, then its calendars, then seed_demo, which looks the
  // calendars up by the stored account id.
  const GoogleAccountRow stored = storage_.save_google_account(account);
  storage_.replace_google_calendars(*user_id, stored.id, demo_calendar_rows());
  seed_demo(stored);
  return page(200, "Demo calendars connected",
              "This is a demonstration account of a development server, not Google. "
              "You can close this page and return to Wendrix.");
}

void GoogleService::seed_demo(const GoogleAccountRow& account) {
  // Five weeks of events around the current one, in UTC, from Monday of last week.
  const std::int64_t today = clock_.now_ms() / kDayMs;
  // Day 0 of the Unix day count was a Thursday, so (today + 3) % 7 is the number of days since
  // Monday. For example, today = 13 (a Wednesday) gives 13 − 2 − 7 = 4, the Monday of the week
  // before. This requires a clock at or after the epoch, because % of a negative value would go
  // wrong.
  const std::int64_t monday = today - (today + 3) % 7 - 7;
  const std::int64_t from = monday * kDayMs;
  // Thirty-five days cover last week, this week and the three weeks after.
  const std::int64_t to = from + 35 * kDayMs;
  struct Slot {
    int calendar;  // index into kDemoCalendars
    int weekday;   // 0 = Monday
    int start_hour;
    int minutes;   // length; 0 = all day
    const char* title;
    const char* location;
  };
  // One week's pattern, repeated over all five weeks. Calendar 0 is work, 1 personal and 2
  // holidays.
  static constexpr Slot kWeek[] = {
      {0, 0, 9, 30, "Stand-up", ""},      {0, 1, 9, 30, "Stand-up", ""},
      {0, 2, 9, 30, "Stand-up", ""},      {0, 3, 9, 30, "Stand-up", ""},
      {0, 4, 9, 30, "Stand-up", ""},      {0, 1, 13, 60, "Design review", "Room 4"},
      {0, 3, 15, 90, "Planning", "Room 2"}, {1, 2, 17, 60, "Dinner with Sam", "Trattoria"},
      {1, 5, 8, 60, "Morning run", "City park"}, {2, 6, 0, 0, "Family day", ""},
  };
  // Reads every calendar of the user and picks this account's rows by Google id; a demo calendar
  // that is not found gets no events.
  const auto calendars = storage_.google_calendars(account.user_id);
  for (int index = 0; index < static_cast<int>(std::size(kDemoCalendars)); ++index) {
    const auto cal = std::find_if(calendars.begin(), calendars.end(), [&](const GoogleCalendarRow& c) {
      return c.account_id == account.id && c.google_id == kDemoCalendars[index].id;
    });
    if (cal == calendars.end()) continue;
    std::vector<GoogleEventRow> rows;
    for (int week = 0; week < 5; ++week) {
      for (const Slot& s : kWeek) {
        if (s.calendar != index) continue;
        const std::int64_t day = monday + week * 7 + s.weekday;
        GoogleEventRow e;
        // Calendar id, day number and start hour make the id, which is unique because no two slots
        // share all three. For example, the Monday stand-up on day 4 is "demo-work-4-9".
        e.google_id = std::string(kDemoCalendars[index].id) + "-" + std::to_string(day) + "-" + std::to_string(s.start_hour);
        e.title = s.title;
        e.location = s.location;
        e.description = "A demonstration event of the development server.";
        e.all_day = s.minutes == 0;
        // All-day slots use start_hour 0, so they start at 00:00 UTC as stored all-day events
        // must.
        const std::int64_t start = day * kDayMs + s.start_hour * kHourMs;
        e.start = iso_time(start);
        // An all-day event ends at the next midnight. Otherwise minutes are converted to
        // milliseconds: Planning at 15:00 for 90 minutes ends at 16:30.
        e.end = iso_time(e.all_day ? start + kDayMs : start + s.minutes * 60 * 1000);
        e.writable = cal->writable;
        rows.push_back(std::move(e));
      }
    }
    // The replacement window is exactly the seeded span, from..to.
    storage_.replace_google_events(account.user_id, cal->id, iso_time(from), iso_time(to), rows);
  }
}

// Changes only local settings; Google is not told. Each given field is validated; a colour that is
// not a string, or that normalise_color rejects (empty result), gives 400, and at least one field
// must be present.
ordered_json GoogleService::update_calendar(const std::string& user_id, std::int64_t id, const json& body) {
  std::optional<bool> selected;
  std::optional<std::string> color;
  if (body.contains("selected")) {
    if (!body["selected"].is_boolean()) throw ApiError(400, "selected must be true or false");
    selected = body["selected"].get<bool>();
  }
  if (body.contains("color")) {
    const std::string c = body["color"].is_string() ? normalise_color(body["color"].get<std::string>()) : "";
    if (c.empty()) throw ApiError(400, "color must be a colour such as #3b6ea8");
    color = c;
  }
  if (!selected && !color) throw ApiError(400, "Give selected or color");
  const auto row = storage_.update_google_calendar(user_id, id, selected, color);
  // A nullopt from storage means the calendar does not exist for this user.
  if (!row) throw ApiError(404, "Not found.");
  return calendar_json(*row);
}

void GoogleService::disconnect(const std::string& user_id, std::int64_t id) {
  const auto account = storage_.google_account(user_id, id);
  if (!account) throw ApiError(404, "Not found.");
  // Google is asked to revoke only for Google accounts on a configured server; demo accounts, and
  // Google rows on a server without a client, go straight to deletion.
  if (account->provider == kGoogleProvider && api_) {
    try {
      api().revoke(open(*account, "refresh", account->sealed_refresh_token));
    } catch (const GoogleError& e) {
      // The account stays until Google has let go of the grant, so the user can try again.
      throw google_failed(e, &*account);
    }
  }
  storage_.delete_google_account(user_id, id);
}

ordered_json GoogleService::events(const std::string& user_id, const std::string& time_min,
                                   const std::string& time_max) {
  const std::string from = instant(json(time_min), "time_min");
  const std::string to = instant(json(time_max), "time_max");
  // Both strings parse, since instant has just produced them.
  const std::int64_t span = *parse_iso_time(to) - *parse_iso_time(from);
  if (span <= 0) throw ApiError(400, "time_max must be after time_min");
  // The default max_range_ms is 400 days.
  if (span > settings_.max_range_ms) throw ApiError(400, "The time range is too long");

  const auto accounts = storage_.google_accounts(user_id);
  const auto calendars = storage_.google_calendars(user_id);
  // Google is asked for every selected calendar before anything is stored, so a failure
  // leaves the stored events as they were.
  struct Listing {
    std::int64_t calendar_id;
    std::vector<GoogleEventRow> rows;
  };
  std::vector<Listing> listings;
  std::vector<std::int64_t> demo_calendars;
  // Only selected calendars of the user's own accounts are read. Demo calendars are served from
  // storage, and each selected Google calendar costs one sequential with_access call.
  for (const auto& account : accounts) {
    for (const auto& c : calendars) {
      if (c.account_id != account.id || !c.selected) continue;
      if (account.provider == kDemoProvider) {
        demo_calendars.push_back(c.id);
        continue;
      }
      listings.push_back({c.id, with_access(account, [&](const std::string& token) {
                            return api().events(token, c.google_id, from, to, c.writable);
                          })});
    }
  }
  std::vector<GoogleEventRow> out = storage_.google_events(user_id, demo_calendars, from, to);
  for (const auto& l : listings) {
    // Each Google listing replaces that calendar's stored events within [from, to); the rows
    // returned carry their storage ids.
    auto stored = storage_.replace_google_events(user_id, l.calendar_id, from, to, l.rows);
    out.insert(out.end(), std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
  }
  // Times share one textual form, so string order is time order; the stable sort keeps storage and
  // listing order for equal starts.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  ordered_json list = ordered_json::array();
  for (const auto& e : out) list.push_back(event_json(e));
  return ordered_json{{"events", std::move(list)}};
}

ordered_json GoogleService::update_event(const std::string& user_id, std::int64_t id, const json& body) {
  auto event = storage_.google_event(user_id, id);
  if (!event) throw ApiError(404, "Not found.");
  // `changes` is the patch sent to Google under Google's field names; `wanted` is the local row as
  // it would look afterwards.
  json changes = json::object();
  GoogleEventRow wanted = *event;
  for (const auto& [name, google_name] : {std::pair{"title", "summary"}, std::pair{"description", "description"},
                                          std::pair{"location", "location"}}) {
    if (!body.contains(name)) continue;
    if (!body[name].is_string()) throw ApiError(400, std::string(name) + " must be text");
    // Sends the value under Google's name, then the conditional expression picks which of the
    // three local fields receives it.
    changes[google_name] = body[name];
    (name == std::string("title") ? wanted.title : name == std::string("description") ? wanted.description
                                                                                       : wanted.location) =
        body[name].get<std::string>();
  }
  if (body.contains("start") || body.contains("end")) {
    if (!body.contains("start") || !body.contains("end")) throw ApiError(400, "start and end go together");
    wanted.start = instant(body["start"], "start");
    wanted.end = instant(body["end"], "end");
    // The strings share one form, so comparing them compares the times.
    if (wanted.end <= wanted.start) throw ApiError(400, "end must be after start");
    // The event's stored all_day flag, not the body, decides between date and dateTime.
    changes["start"] = google_time(wanted.start, event->all_day);
    changes["end"] = google_time(wanted.end, event->all_day);
  }
  std::string color;
  if (body.contains("color")) {
    color = body["color"].is_string() ? normalise_color(body["color"].get<std::string>()) : "";
    if (color.empty()) throw ApiError(400, "color must be a colour such as #3b6ea8");
  }
  // Colour is kept apart from `changes`: it is local only and goes to set_google_event_color, so a
  // read-only event can still be recoloured.
  if (changes.empty() && color.empty()) throw ApiError(400, "Nothing to change");

  if (!changes.empty()) {
    // writable is checked only for changes that reach Google.
    if (!event->writable) throw ApiError(403, "This event cannot be changed");
    const auto calendars = storage_.google_calendars(user_id);
    const auto cal = std::find_if(calendars.begin(), calendars.end(),
                                  [&](const GoogleCalendarRow& c) { return c.id == event->calendar_id; });
    if (cal == calendars.end()) throw ApiError(404, "Not found.");
    const auto account = storage_.google_account(user_id, cal->account_id);
    if (!account) throw ApiError(404, "Not found.");
    if (account->provider == kGoogleProvider) {
      GoogleEventRow answered = with_access(*account, [&](const std::string& token) {
        return api().patch_event(token, cal->google_id, event->google_id, changes, cal->writable);
      });
      answered.id = event->id;
      answered.calendar_id = event->calendar_id;
      // Google's answer replaces `wanted`, keeping the local ids; a demo event keeps `wanted` as
      // built.
      wanted = std::move(answered);
    }
    if (!storage_.save_google_event(user_id, wanted)) throw ApiError(404, "Not found.");
  }
  if (!color.empty() && !storage_.set_google_event_color(user_id, id, color)) throw ApiError(404, "Not found.");
  // The event is read again so the answer includes the colour and whatever storage kept.
  event = storage_.google_event(user_id, id);
  if (!event) throw ApiError(404, "Not found.");
  return event_json(*event);
}

void GoogleService::delete_event(const std::string& user_id, std::int64_t id) {
  const auto event = storage_.google_event(user_id, id);
  if (!event) throw ApiError(404, "Not found.");
  // Read-only events are refused before any lookup or Google call.
  if (!event->writable) throw ApiError(403, "This event cannot be changed");
  const auto calendars = storage_.google_calendars(user_id);
  const auto cal = std::find_if(calendars.begin(), calendars.end(),
                                [&](const GoogleCalendarRow& c) { return c.id == event->calendar_id; });
  if (cal == calendars.end()) throw ApiError(404, "Not found.");
  const auto account = storage_.google_account(user_id, cal->account_id);
  if (!account) throw ApiError(404, "Not found.");
  // For Google accounts the event is deleted at Google first; a failure there throws and leaves
  // the local row in place. Demo events are removed from storage only.
  if (account->provider == kGoogleProvider) {
    with_access(*account, [&](const std::string& token) {
      api().delete_event(token, cal->google_id, event->google_id);
      return 0;
    });
  }
  storage_.delete_google_event(user_id, id);
}

}  // namespace wendrix::server
