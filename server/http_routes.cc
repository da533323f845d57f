/*
 * Builds the server's route table and the steps a request passes through. make_routes pairs each
 * method and path with a match rule, a body limit, an access level and a handler bound to
 * AuthService, SyncService, translation or the Google service. Router::find picks the route,
 * authorise checks the token for token routes and yields the account id, and handle runs the
 * handler with that id. Errors become JSON replies of the form {"detail": …}. Bodies are checked
 * for their JSON value count before any parsing.
 */
#include "server/http_routes.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/api_error.h"
#include "server/auth_service.h"
#include "server/sync_service.h"
#include "server/translation.h"
#include "server/wire_record.h"

namespace wendrix::server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Parsing builds a tree that can be many times larger than its text (`[{},{},…]` costs
// about 80 bytes of memory per 3 bytes of body), so the values are counted first: the
// commas, brackets and braces outside strings. A record of 8 fields is 9: a client's push
// (at most 500 records) is under 5 000, and 10 000 records in one push still pass. The worst
// case (empty objects) then stays under 20 MB.
constexpr std::size_t kMaxJsonValues = 200'000;

// Starts at 1 for the top-level value and adds one for each comma, [ or { outside strings; a
// backslash inside a string skips the next character so \" does not end it. For example, [{},{}]
// counts 5. The count is an upper bound, not the exact number of values.
std::size_t count_json_values(std::string_view text) {
  std::size_t values = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == '[' || c == '{') {
      ++values;
    }
  }
  return values;
}

// Over the limit answers 413 before any tree is built.
void check_json_value_count(std::string_view body) {
  if (count_json_values(body) > kMaxJsonValues) {
    throw ApiError(413, "Request body has too many JSON values (limit " + std::to_string(kMaxJsonValues) + ")");
  }
}

json parse_object(const std::string& body) {
  check_json_value_count(body);
  // Parsing runs without exceptions; a discarded result means malformed text.
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw ApiError(400, "Malformed JSON body");
  if (!parsed.is_object()) throw ApiError(400, "Request body must be a JSON object");
  return parsed;
}

// Missing and wrongly typed fields get different messages; an empty string passes.
std::string string_field(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) throw ApiError(400, std::string(name) + " is missing");
  if (!it->is_string()) throw ApiError(400, std::string(name) + " must be a string");
  return it->get<std::string>();
}

ordered_json user_json(const AccountView& account) {
  return ordered_json{{"id", account.user_id}, {"email", account.email}};
}

// debug_code is added only when AuthService hands back a code; otherwise the reply is just "sent".
Reply request_code(AuthService& auth, Call& call) {
  const json body = parse_object(call.request.body);
  const auto code = auth.request_code(string_field(body, "email"), call.request.remote_addr);
  ordered_json reply{{"sent", true}};
  if (code) reply["debug_code"] = *code;
  return {200, reply.dump()};
}

Reply verify_code(AuthService& auth, Call& call) {
  const json body = parse_object(call.request.body);
  const std::string email = string_field(body, "email");
  const std::string code = string_field(body, "code");
  const SignIn session = auth.verify_code(email, code, call.request.remote_addr);
  const ordered_json reply{
      {"token", session.token}, {"vault_key", session.account.vault_key}, {"user", user_json(session.account)}};
  return {200, reply.dump()};
}

Reply me(AuthService& auth, Call& call) {
  const AccountView account = auth.account(call.account_id);
  const ordered_json reply{{"vault_key", account.vault_key}, {"user", user_json(account)}};
  return {200, reply.dump()};
}

Reply logout(AuthService& auth, Call& call) {
  // Ends only the session named by this request's Authorization header; logout_all ends every
  // session of the account.
  auth.end_session(call.request.authorization);
  return {200, R"({"ok":true})"};
}

Reply logout_all(AuthService& auth, Call& call) {
  auth.end_all_sessions(call.account_id);
  return {200, R"({"ok":true})"};
}

Reply push(SyncService& sync, Call& call) {
  check_json_value_count(call.request.body);
  return {200, accepted_response_json(sync.push(call.account_id, std::move(call.request.body)))};
}

Reply pull(SyncService& sync, Call& call) {
  // Query values go on raw; the optionals keep "absent" apart from "present but empty", and
  // SyncService does the validation.
  std::optional<std::string> since;
  if (call.request.has_param("since")) since = call.request.get_param_value("since");
  std::optional<std::string> limit;
  if (call.request.has_param("limit")) limit = call.request.get_param_value("limit");
  const PullResult result = sync.pull(call.account_id, since, limit);
  return {200, pull_response_json(result.records, result.cursor, result.has_more)};
}

// Answers 501 for any request. `what` is captured as a pointer, so it must outlive the handler, as
// string literals do.
Handler not_offered(const char* what) {
  return [what](Call&) { return error_reply(501, std::string(what) + " is not available on this server yet"); };
}

Handler health(std::function<void()> check_database) {
  // Any std::exception from the check becomes 503 without its message.
  return [check = std::move(check_database)](Call&) {
    try {
      check();
    } catch (const std::exception&) {
      return error_reply(503, "The database is not answering");
    }
    return Reply{200, R"({"status":"ok"})"};
  };
}

std::vector<Route> make_routes(AuthService& auth, SyncService& sync, std::function<void()> check_database,
                               std::size_t max_push_bytes, TranslationBackend& translation,
                               GoogleService* google_service) {
  // Wraps a plain function into a Handler holding a reference to the service, so the services must
  // outlive the routes.
  const auto on_auth = [&auth](Reply (*f)(AuthService&, Call&)) {
    return Handler([&auth, f](Call& call) { return f(auth, call); });
  };
  const auto on_sync = [&sync](Reply (*f)(SyncService&, Call&)) {
    return Handler([&sync, f](Call& call) { return f(sync, call); });
  };
  // Fallback for servers without the Google service: every method under the /api/google/ prefix
  // needs a token and then answers 501.
  const Handler google = not_offered("The Google calendar bridge");
  constexpr std::size_t kSmall = kSmallBodyBytes;
  constexpr Access kPublic = Access::kPublic;
  constexpr Access kToken = Access::kToken;
  constexpr Match kExact = Match::kExact;
  // method, path, match, body limit, token, handler
  std::vector<Route> routes{
      {"GET", "/api/health/", kExact, kSmall, kPublic, health(std::move(check_database))},
      {"POST", "/api/auth/request-code/", kExact, kSmall, kPublic, on_auth(request_code)},
      {"POST", "/api/auth/verify-code/", kExact, kSmall, kPublic, on_auth(verify_code)},
      {"GET", "/api/auth/me/", kExact, kSmall, kToken, on_auth(me)},
      {"POST", "/api/auth/logout/", kExact, kSmall, kToken, on_auth(logout)},
      {"POST", "/api/auth/logout-all/", kExact, kSmall, kToken, on_auth(logout_all)},
      {"POST", "/api/sync/", kExact, max_push_bytes, kToken, on_sync(push)},
      {"GET", "/api/sync/", kExact, kSmall, kToken, on_sync(pull)},
      {"POST", "/api/translate/", kExact, kTranslateBodyBytes, kToken,
       [&translation](Call& call) { return Reply{200, translate_request(translation, call.request.body)}; }},
  };
  // find returns the first route that matches, so the exact routes listed above are checked before
  // any Google route.
  if (google_service != nullptr) {
    for (Route& r : google_routes(*google_service)) routes.push_back(std::move(r));
  } else {
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
      routes.push_back({method, "/api/google/", Match::kPrefix, kSmall, kToken, google});
    }
  }
  return routes;
}

bool path_matches(const Route& route, std::string_view path) {
  // Exact paths must match character for character, trailing slash included.
  return route.match == Match::kPrefix ? path.starts_with(route.path) : path == route.path;
}

}  // namespace

bool HttpRequest::has_param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return true;
  }
  return false;
}

// Both lookups take the first matching key. A missing name gives an empty string, so callers check
// has_param first.
std::string HttpRequest::get_param_value(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

std::string error_body(const std::string& detail) { return json{{"detail", detail}}.dump(); }

Reply error_reply(int status, const std::string& detail) { return {status, error_body(detail)}; }

std::string body_too_large_detail(std::size_t limit) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  // The largest whole unit is chosen: 1 048 576 gives "1 MiB", 65 536 gives "64 KiB" and 1500
  // gives "1500 bytes". A limit of 0 reads "0 MiB".
  const std::string text = limit % kMiB == 0   ? std::to_string(limit / kMiB) + " MiB"
                           : limit % kKiB == 0 ? std::to_string(limit / kKiB) + " KiB"
                                               : std::to_string(limit) + " bytes";
  return "Request body too large (limit " + text + ")";
}

Router::Router(AuthService& auth, SyncService& sync, std::function<void()> check_database,
               std::size_t max_push_bytes, TranslationBackend& translation, GoogleService* google)
    : auth_(auth),
      routes_(make_routes(auth, sync, std::move(check_database), max_push_bytes, translation, google)) {}

// Scans every route. A path matched under another method makes 405, which names the method as sent
// (HEAD included); no match at all makes 404. Error lookups report kSmallBodyBytes as the body
// limit.
Router::Lookup Router::find(std::string_view method, std::string_view path) const {
  // HEAD is GET without the body; the transport leaves the body out.
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  bool path_known = false;
  for (const Route& route : routes_) {
    if (!path_matches(route, path)) continue;
    if (route.method == wanted) return {&route, std::nullopt, route.body_limit};
    path_known = true;
  }
  if (!path_known) return {nullptr, error_reply(404, "Not found."), kSmallBodyBytes};
  return {nullptr, error_reply(405, "Method \"" + std::string(method) + "\" not allowed."), kSmallBodyBytes};
}

Router::Authorisation Router::authorise(const Route& route, const HttpRequest& request) const {
  // Public routes skip authentication and carry no account id; an authentication failure comes
  // back as a reply instead of an exception.
  if (route.access == Access::kPublic) return {};
  try {
    return {auth_.authenticate(request.authorization), std::nullopt};
  } catch (const ApiError& e) {
    return {{}, error_reply(e.status(), e.detail())};
  } catch (const std::exception&) {
    return {{}, error_reply(500, "Internal server error")};
  }
}

// Every exception from a handler ends here: an ApiError keeps its status and text, and anything
// else becomes a plain 500.
Reply Router::handle(const Route& route, HttpRequest& request, const std::string& account_id) const {
  try {
    Call call{request, account_id};
    return route.handler(call);
  } catch (const ApiError& e) {
    return error_reply(e.status(), e.detail());
  } catch (const std::exception&) {
    // Nothing is logged: the message could carry request data.
    return error_reply(500, "Internal server error");
  }
}

}  // namespace wendrix::server
