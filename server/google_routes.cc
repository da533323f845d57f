// The calendar bridge's routes: the calls the client makes (with its token) and the two
// pages a browser opens (Google's redirect and the demo's connection page), which carry no
// token: their `state` names the user.
#include <charconv>

#include <nlohmann/json.hpp>

#include "server/api_error.h"
#include "server/google_service.h"
#include "server/http_routes.h"

namespace wendrix::server {
namespace {

using nlohmann::json;

// The id between `prefix` and the final "/" of `path`; 404 for anything else.
std::int64_t path_id(std::string_view path, std::string_view prefix) {
  // This assumes path begins with prefix: substr only skips that many characters without comparing
  // them.
  std::string_view rest = path.substr(prefix.size());
  if (rest.empty() || rest.back() != '/') throw ApiError(404, "Not found.");
  rest.remove_suffix(1);
  std::int64_t id = 0;
  // from_chars accepts only plain decimal digits. "12/" gives 12, while "12x/", "+12/", "0/" and a
  // value too large for int64 all end in 404. A path with no trailing slash is refused earlier.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // rest.empty() catches "prefix//", where removing the slash leaves nothing.
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || id <= 0) {
    throw ApiError(404, "Not found.");
  }
  return id;
}

// Malformed JSON and a non-object body get different 400 messages. Parsing without exceptions
// keeps parser errors out of the reply.
json body_object(const std::string& body) {
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw ApiError(400, "Malformed JSON body");
  if (!parsed.is_object()) throw ApiError(400, "Request body must be a JSON object");
  return parsed;
}

Reply ok(const nlohmann::ordered_json& body) { return {200, body.dump()}; }

// The page's own status is passed through, so a failure page keeps its error code.
Reply html(const BrowserPage& page) { return {page.status, page.html, "text/html; charset=utf-8"}; }

}  // namespace

std::vector<Route> google_routes(GoogleService& g) {
  constexpr std::size_t kSmall = kSmallBodyBytes;
  constexpr Access kPublic = Access::kPublic;
  constexpr Access kToken = Access::kToken;
  constexpr Match kExact = Match::kExact;
  constexpr Match kPrefix = Match::kPrefix;
  static constexpr std::string_view kCalendars = "/api/google/calendars/";
  static constexpr std::string_view kAccounts = "/api/google/accounts/";
  static constexpr std::string_view kEvents = "/api/google/events/";
  // An event's edit carries its description: a few KiB, bounded like every small body.
  return {
      {"GET", "/api/google/callback/", kExact, kSmall, kPublic,
       [&g](Call& c) {
         const HttpRequest& r = c.request;
         // Google's redirect carries either a code or an error, and both are passed on together
         // with state.
         return html(g.finish_google(r.get_param_value("state"), r.get_param_value("code"), r.get_param_value("error")));
       }},
      {"GET", "/api/google/demo/", kExact, kSmall, kPublic,
       [&g](Call& c) { return html(g.finish_demo(c.request.get_param_value("state"))); }},
      {"GET", "/api/google/status/", kExact, kSmall, kToken, [&g](Call& c) { return ok(g.status(c.account_id)); }},
      {"POST", "/api/google/connect/", kExact, kSmall, kToken, [&g](Call& c) { return ok(g.connect(c.account_id)); }},
      {"POST", "/api/google/refresh/", kExact, kSmall, kToken, [&g](Call& c) { return ok(g.refresh(c.account_id)); }},
      {"PATCH", std::string(kCalendars), kPrefix, kSmall, kToken,
       [&g](Call& c) {
         // The id is checked before the body, so a bad path answers 404 even when the body is also
         // bad.
         const std::int64_t id = path_id(c.request.path, kCalendars);
         return ok(g.update_calendar(c.account_id, id, body_object(c.request.body)));
       }},
      {"DELETE", std::string(kAccounts), kPrefix, kSmall, kToken,
       [&g](Call& c) {
         g.disconnect(c.account_id, path_id(c.request.path, kAccounts));
         return Reply{200, R"({"ok":true})"};
       }},
      {"GET", std::string(kEvents), kExact, kSmall, kToken,
       [&g](Call& c) {
         // Listing uses the exact path, while PATCH and DELETE on the same prefix carry an event
         // id.
         const HttpRequest& r = c.request;
         // Both bounds must be present; only their presence is checked here.
         if (!r.has_param("time_min") || !r.has_param("time_max")) throw ApiError(400, "Give time_min and time_max");
         return ok(g.events(c.account_id, r.get_param_value("time_min"), r.get_param_value("time_max")));
       }},
      {"PATCH", std::string(kEvents), kPrefix, kSmall, kToken,
       [&g](Call& c) {
         const std::int64_t id = path_id(c.request.path, kEvents);
         return ok(g.update_event(c.account_id, id, body_object(c.request.body)));
       }},
      {"DELETE", std::string(kEvents), kPrefix, kSmall, kToken,
       [&g](Call& c) {
         // The answer is the same fixed {"ok":true} body that disconnect returns.
         g.delete_event(c.account_id, path_id(c.request.path, kEvents));
         return Reply{200, R"({"ok":true})"};
       }},
  };
}

}  // namespace wendrix::server
