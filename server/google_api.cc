/*
 * Talks to Google's OAuth and Calendar endpoints. Each GoogleApi method builds an Exchange
 * (method, URL, optional bearer token, form or JSON body) and hands it to perform. perform turns
 * transport failures into kUnreachable and non-2xx answers into a GoogleError classified from the
 * status and Google's reason. read_tokens, read_event, text_member and flag_member read the
 * answers and throw kBadAnswer on shapes they cannot use. Listings go through for_each_page, which
 * follows nextPageToken up to kMaxPages requests.
 */
#include "server/google_api.h"

#include <cctype>
#include <optional>

#include "core/clock.h"
#include "core/http_transport.h"

namespace wendrix::server {
namespace {

using nlohmann::json;

// Bounds what one Google answer can make us hold and how many pages one listing may take.
constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;
// The listings ask for maxResults=250, so a listing stops after 40 requests, or 10000 entries at
// 250 per page.
constexpr int kMaxPages = 40;

// Joins the pairs as name=value separated by '&' and percent-encodes both sides. A value
// containing '&' or '=' therefore cannot split into extra fields. The same helper builds query
// strings and form bodies.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

// The reason Google gives in an error body ({"error": {"errors": [{"reason"}], "status"}}
// for the API, {"error": "invalid_grant"} for OAuth), or "".
std::string error_reason(const json& body) {
  if (!body.is_object() || !body.contains("error")) return "";
  const json& error = body["error"];
  if (error.is_string()) return error.get<std::string>();
  if (!error.is_object()) return "";
  // The first reason found in the errors array wins over the top-level status.
  if (error.contains("errors") && error["errors"].is_array()) {
    for (const json& e : error["errors"]) {
      if (e.is_object() && e.contains("reason") && e["reason"].is_string()) return e["reason"].get<std::string>();
    }
  }
  if (error.contains("status") && error["status"].is_string()) return error["status"].get<std::string>();
  return "";
}

// The order of the checks matters. 401 wins over everything, and a rate-limit reason turns even a
// 403 into kRateLimited before the 403 check. invalid_grant on a 400 gives kGrantRevoked rather
// than kRejected. For example, 403 with userRateLimitExceeded gives kRateLimited, and 403 with any
// other reason gives kForbidden.
GoogleFailure classify(long status, const std::string& reason) {
  if (status == 401) return GoogleFailure::kUnauthorized;
  if (status == 429 || reason == "rateLimitExceeded" || reason == "userRateLimitExceeded" ||
      reason == "RESOURCE_EXHAUSTED") {
    return GoogleFailure::kRateLimited;
  }
  if (reason == "invalid_grant") return GoogleFailure::kGrantRevoked;
  if (status == 403) return GoogleFailure::kForbidden;
  if (status == 404 || status == 410) return GoogleFailure::kNotFound;
  if (status >= 500) return GoogleFailure::kServerError;
  return GoogleFailure::kRejected;
}

// Callers write Exchange e{"POST", url}: aggregate initialisation fills method and url in order,
// and the other members keep their empty defaults.
struct Exchange {
  std::string method = "GET";
  std::string url = {};
  std::string access_token = {};  // sent as a bearer token when set
  std::string form_body = {};     // sent as a form when set
  std::optional<json> json_body = {};
};

// Runs one request; answers the parsed body of a 2xx answer (null for an empty one).
json perform(const GoogleConfig& config, const Exchange& exchange) {
  wendrix::HttpRequest request;
  request.method = exchange.method;
  request.url = exchange.url;
  request.timeout = config.timeout;
  request.limits.max_body_bytes = kMaxAnswerBytes;
  request.headers["Accept"] = "application/json";
  if (!exchange.access_token.empty()) request.headers["Authorization"] = "Bearer " + exchange.access_token;
  // When both bodies are set, only the form is sent.
  if (!exchange.form_body.empty()) {
    request.headers["Content-Type"] = "application/x-www-form-urlencoded";
    request.body = exchange.form_body;
  } else if (exchange.json_body) {
    request.headers["Content-Type"] = "application/json";
    request.body = exchange.json_body->dump();
  }
  wendrix::HttpResponse response;
  try {
    response = perform_http_request(request);
  } catch (const std::exception& e) {
    throw GoogleError(GoogleFailure::kUnreachable, e.what());
  }
  // The body is parsed without exceptions. A non-JSON error page still yields a GoogleError
  // classified from its status, with an empty reason, instead of a parse exception.
  const json body = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (response.status < 200 || response.status > 299) {
    throw GoogleError(classify(response.status, body.is_discarded() ? "" : error_reason(body)),
                      "Google answered " + std::to_string(response.status));
  }
  // An empty 2xx body, such as a 204, answers null. The check comes before the object test because
  // parsing an empty string gives a discarded value.
  if (response.body.empty()) return nullptr;
  if (body.is_discarded() || !body.is_object()) throw GoogleError(GoogleFailure::kBadAnswer, "not a JSON object");
  return body;
}

[[noreturn]] void bad_answer(const std::string& what) { throw GoogleError(GoogleFailure::kBadAnswer, what); }

// A boolean member; anything else (absent, null, another type) is false.
bool flag_member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// An absent or null member reads as "", which callers treat as missing. Any other non-string type
// is a malformed answer, not an empty value.
std::string text_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return "";
  if (!it->is_string()) bad_answer(std::string(name) + " is not text");
  return it->get<std::string>();
}

GoogleTokens read_tokens(const json& body) {
  GoogleTokens tokens;
  if (!body.is_object()) bad_answer("no token answer");
  tokens.access_token = text_member(body, "access_token");
  tokens.refresh_token = text_member(body, "refresh_token");
  if (tokens.access_token.empty()) bad_answer("no access token");
  const auto it = body.find("expires_in");
  // expires_in falls back to 3600 seconds when it is absent or not an integer, including a
  // fractional number.
  tokens.expires_in_s = it != body.end() && it->is_number_integer() ? it->get<std::int64_t>() : 3600;
  return tokens;
}

// hangoutLink is preferred. Otherwise the first entry point of type "video" supplies its uri,
// which may itself be "".
std::string conference_url(const json& event) {
  const std::string hangout = text_member(event, "hangoutLink");
  if (!hangout.empty()) return hangout;
  const auto data = event.find("conferenceData");
  if (data == event.end() || !data->is_object()) return "";
  const auto points = data->find("entryPoints");
  if (points == data->end() || !points->is_array()) return "";
  for (const json& p : *points) {
    if (p.is_object() && text_member(p, "entryPointType") == "video") return text_member(p, "uri");
  }
  return "";
}

GoogleEventRow read_event(const json& event, bool calendar_writable) {
  if (!event.is_object()) bad_answer("an event is not an object");
  GoogleEventRow row;
  row.google_id = text_member(event, "id");
  if (row.google_id.empty()) bad_answer("an event has no id");
  row.title = text_member(event, "summary");
  row.description = text_member(event, "description");
  row.location = text_member(event, "location");
  // contains is checked first, because operator[] on a const json with a missing key is undefined.
  // An absent time becomes null, google_event_time maps it to "", and the check below refuses the
  // event.
  const json start = event.contains("start") ? event["start"] : json();
  const json end = event.contains("end") ? event["end"] : json();
  row.start = google_event_time(start);
  row.end = google_event_time(end);
  if (row.start.empty() || row.end.empty()) bad_answer("an event has no readable start or end");
  // A date-only start marks an all-day event; google_event_time has placed it at midnight UTC.
  row.all_day = start.is_object() && start.contains("date");
  // An event is writable only when its calendar is writable and the event does not carry locked:
  // true.
  row.writable = calendar_writable && !flag_member(event, "locked");
  row.html_link = text_member(event, "htmlLink");
  row.conference_url = conference_url(event);
  return row;
}

// Calls `page` with each page's token ("" first) until Google gives no next one.
template <class Page>
void for_each_page(Page page) {
  std::string token;
  // The first call gets "". The counter throws before a 41st request, so a looping nextPageToken
  // cannot keep the loop running forever.
  for (int pages = 0;; ++pages) {
    if (pages == kMaxPages) bad_answer("too many pages");
    const json body = page(token);
    if (!body.is_object()) bad_answer("no page");
    token = text_member(body, "nextPageToken");
    if (token.empty()) return;
  }
}

}  // namespace

// Examples: " #A1B2C3 " gives "#a1b2c3", and "abc" gives "" because only six hex digits are
// accepted.
std::string normalise_color(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return "";
  std::string out = "#";
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// dateTime wins when both keys are present, and it is reparsed and reprinted so every value comes
// out in the form iso_time writes. A date must have exactly ten characters (YYYY-MM-DD) and is
// read as midnight UTC.
std::string google_event_time(const json& time) {
  if (!time.is_object()) return "";
  if (time.contains("dateTime") && time["dateTime"].is_string()) {
    const auto ms = parse_iso_time(time["dateTime"].get<std::string>());
    return ms ? iso_time(*ms) : "";
  }
  if (time.contains("date") && time["date"].is_string()) {
    const std::string date = time["date"].get<std::string>();
    if (date.size() != 10) return "";
    const auto ms = parse_iso_time(date + "T00:00:00Z");
    return ms ? iso_time(*ms) : "";
  }
  return "";
}

GoogleApi::GoogleApi(GoogleConfig config) : config_(std::move(config)) {}

// form percent-encodes state along with every other parameter, so any bytes in it reach Google
// intact.
std::string GoogleApi::authorization_url(std::string_view state) const {
  // Offline access with consent: Google then always sends a refresh token.
  return config_.auth_url + "?" +
         form({{"client_id", config_.client_id},
               {"redirect_uri", config_.redirect_url},
               {"response_type", "code"},
               {"scope", "https://www.googleapis.com/auth/calendar"},
               {"access_type", "offline"},
               {"prompt", "consent"},
               {"include_granted_scopes", "true"},
               {"state", state}});
}

GoogleTokens GoogleApi::exchange_code(std::string_view code) const {
  Exchange e{"POST", config_.token_url};
  e.form_body = form({{"code", code},
                      {"client_id", config_.client_id},
                      {"client_secret", config_.client_secret},
                      {"redirect_uri", config_.redirect_url},
                      {"grant_type", "authorization_code"}});
  // read_tokens requires an access token; the refresh token may be empty.
  return read_tokens(perform(config_, e));
}

GoogleTokens GoogleApi::refresh(std::string_view refresh_token) const {
  Exchange e{"POST", config_.token_url};
  e.form_body = form({{"refresh_token", refresh_token},
                      {"client_id", config_.client_id},
                      {"client_secret", config_.client_secret},
                      {"grant_type", "refresh_token"}});
  try {
    return read_tokens(perform(config_, e));
  } catch (const GoogleError& error) {
    // The token endpoint answers a withdrawn grant with 400 or 401 "invalid_grant".
    if (error.failure() == GoogleFailure::kUnauthorized) throw GoogleError(GoogleFailure::kGrantRevoked, error.what());
    // Every other failure, such as a rate limit or an unreachable endpoint, is rethrown unchanged.
    throw;
  }
}

void GoogleApi::revoke(std::string_view token) const {
  Exchange e{"POST", config_.revoke_url};
  e.form_body = form({{"token", token}});
  try {
    perform(config_, e);
  } catch (const GoogleError& error) {
    // 400 invalid_token: Google no longer knows the token, which is what was asked.
    if (error.failure() == GoogleFailure::kRejected || error.failure() == GoogleFailure::kGrantRevoked) return;
    throw;
  }
}

std::string GoogleApi::account_email(std::string_view access_token) const {
  // The primary calendar's id is taken as the account's address. A missing id is a bad answer,
  // never an empty address.
  Exchange e{"GET", config_.api_url + "/calendars/primary"};
  e.access_token = access_token;
  const std::string email = text_member(perform(config_, e), "id");
  if (email.empty()) bad_answer("the primary calendar has no id");
  return email;
}

std::vector<GoogleCalendarEntry> GoogleApi::calendars(std::string_view access_token) const {
  std::vector<GoogleCalendarEntry> out;
  for_each_page([&](const std::string& token) {
    Exchange e{"GET", config_.api_url + "/users/me/calendarList?maxResults=250"};
    // The page token is percent-encoded before being appended to the query string.
    if (!token.empty()) e.url += "&pageToken=" + percent_encode(token);
    e.access_token = access_token;
    json body = perform(config_, e);
    const auto items = body.find("items");
    if (items != body.end()) {
      if (!items->is_array()) bad_answer("items is not a list");
      for (const json& item : *items) {
        if (!item.is_object()) bad_answer("a calendar is not an object");
        GoogleCalendarEntry c;
        c.google_id = text_member(item, "id");
        if (c.google_id.empty()) bad_answer("a calendar has no id");
        // summaryOverride, when set, wins over summary.
        c.summary = text_member(item, "summaryOverride");
        if (c.summary.empty()) c.summary = text_member(item, "summary");
        c.primary = flag_member(item, "primary");
        const std::string role = text_member(item, "accessRole");
        // Only the owner and writer roles count as writable; every other role is read-only here.
        c.writable = role == "owner" || role == "writer";
        // A colour that normalise_color cannot read is stored as "".
        c.color = normalise_color(text_member(item, "backgroundColor"));
        out.push_back(std::move(c));
      }
    }
    // The body is returned so that for_each_page can read nextPageToken from it.
    return body;
  });
  return out;
}

std::vector<GoogleEventRow> GoogleApi::events(std::string_view access_token, std::string_view calendar_id,
                                              std::string_view time_min, std::string_view time_max,
                                              bool writable) const {
  std::vector<GoogleEventRow> out;
  for_each_page([&](const std::string& token) {
    // calendar_id is percent-encoded because an id can contain characters such as '@'.
    Exchange e{"GET", config_.api_url + "/calendars/" + percent_encode(calendar_id) + "/events?" +
                          form({{"timeMin", time_min},
                                {"timeMax", time_max},
                                {"singleEvents", "true"},
                                {"orderBy", "startTime"},
                                {"maxResults", "250"}})};
    if (!token.empty()) e.url += "&pageToken=" + percent_encode(token);
    e.access_token = access_token;
    json body = perform(config_, e);
    const auto items = body.find("items");
    if (items != body.end()) {
      if (!items->is_array()) bad_answer("items is not a list");
      for (const json& item : *items) {
        // Cancelled entries are skipped before read_event, so its id and time checks never see
        // them. Items that are not objects still go to read_event, which throws.
        if (item.is_object() && text_member(item, "status") == "cancelled") continue;
        out.push_back(read_event(item, writable));
      }
    }
    return body;
  });
  return out;
}

GoogleEventRow GoogleApi::patch_event(std::string_view access_token, std::string_view calendar_id,
                                      std::string_view event_id, const json& changes, bool writable) const {
  Exchange e{"PATCH", config_.api_url + "/calendars/" + percent_encode(calendar_id) + "/events/" +
                          percent_encode(event_id)};
  e.access_token = access_token;
  e.json_body = changes;
  // Google's answer to a patch is read as a full event. An empty 2xx body would arrive as null and
  // fail as a bad answer.
  return read_event(perform(config_, e), writable);
}

void GoogleApi::delete_event(std::string_view access_token, std::string_view calendar_id,
                             std::string_view event_id) const {
  Exchange e{"DELETE", config_.api_url + "/calendars/" + percent_encode(calendar_id) + "/events/" +
                           percent_encode(event_id)};
  e.access_token = access_token;
  try {
    perform(config_, e);
  } catch (const GoogleError& error) {
    // A 404 or 410 means the event is already gone, so only other failures are rethrown.
    if (error.failure() != GoogleFailure::kNotFound) throw;
  }
}

}  // namespace wendrix::server
