#include "server/http_routes.h"

#include <httplib.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/api_error.h"
#include "server/auth_service.h"
#include "server/sync_service.h"
#include "server/wire_record.h"

namespace wendrix::server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Not plain "application/json": httplib compresses that type whenever the client accepts
// gzip or brotli, and brotli at its default quality takes seconds for a 15 MB pull of
// nearly incompressible ciphertext. The charset parameter keeps responses uncompressed.
constexpr const char* kJsonType = "application/json; charset=utf-8";

struct Reply {
  int status = 200;
  std::string body;
};

struct Call {
  const httplib::Request& request;
  std::string account_id;  // set when the endpoint needs a token
};

using Handler = std::function<Reply(Call&)>;

enum class Access { kPublic, kToken };
enum class Match { kExact, kPrefix };  // kPrefix: every path below the route's path

struct Endpoint {
  std::string method;
  Access access;
  Handler handler;
};

struct Route {
  std::string path;
  Match match;
  std::vector<Endpoint> endpoints;
};

std::string error_body(const std::string& detail) { return json{{"detail", detail}}.dump(); }

void send(httplib::Response& res, Reply reply) {
  res.status = reply.status;
  // Moved, not copied with set_content(): a pull body can be tens of megabytes.
  res.body = std::move(reply.body);
  res.set_header("Content-Type", kJsonType);
}

json parse_object(const std::string& body) {
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw ApiError(400, "Malformed JSON body");
  if (!parsed.is_object()) throw ApiError(400, "Request body must be a JSON object");
  return parsed;
}

std::string string_field(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) throw ApiError(400, std::string(name) + " is missing");
  if (!it->is_string()) throw ApiError(400, std::string(name) + " must be a string");
  return it->get<std::string>();
}

ordered_json user_json(const AccountView& account) {
  return ordered_json{{"id", account.user_id}, {"email", account.email}};
}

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

std::optional<std::string> authorization(const httplib::Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  return req.get_header_value("Authorization");
}

Reply logout(AuthService& auth, Call& call) {
  auth.end_session(authorization(call.request));
  return {200, R"({"ok":true})"};
}

Reply logout_all(AuthService& auth, Call& call) {
  auth.end_all_sessions(call.account_id);
  return {200, R"({"ok":true})"};
}

Reply push(SyncService& sync, Call& call) {
  json body = parse_object(call.request.body);
  return {200, accepted_response_json(sync.push(call.account_id, body))};
}

Reply pull(SyncService& sync, Call& call) {
  std::optional<std::string> since;
  if (call.request.has_param("since")) since = call.request.get_param_value("since");
  std::optional<std::string> limit;
  if (call.request.has_param("limit")) limit = call.request.get_param_value("limit");
  const PullResult result = sync.pull(call.account_id, since, limit);
  return {200, pull_response_json(result.records, result.cursor, result.has_more)};
}

Handler not_offered(const char* what) {
  return [what](Call&) { return Reply{501, error_body(std::string(what) + " is not available on this server yet")}; };
}

std::vector<Route> make_routes(AuthService& auth, SyncService& sync) {
  const auto on_auth = [&auth](Reply (*f)(AuthService&, Call&)) {
    return Handler([&auth, f](Call& call) { return f(auth, call); });
  };
  const auto on_sync = [&sync](Reply (*f)(SyncService&, Call&)) {
    return Handler([&sync, f](Call& call) { return f(sync, call); });
  };
  const Handler google = not_offered("The Google calendar bridge");
  return {
      {"/api/auth/request-code/", Match::kExact, {{"POST", Access::kPublic, on_auth(request_code)}}},
      {"/api/auth/verify-code/", Match::kExact, {{"POST", Access::kPublic, on_auth(verify_code)}}},
      {"/api/auth/me/", Match::kExact, {{"GET", Access::kToken, on_auth(me)}}},
      {"/api/auth/logout/", Match::kExact, {{"POST", Access::kToken, on_auth(logout)}}},
      {"/api/auth/logout-all/", Match::kExact, {{"POST", Access::kToken, on_auth(logout_all)}}},
      {"/api/sync/", Match::kExact, {{"POST", Access::kToken, on_sync(push)}, {"GET", Access::kToken, on_sync(pull)}}},
      {"/api/translate/", Match::kExact, {{"POST", Access::kToken, not_offered("Translation")}}},
      {"/api/google/",
       Match::kPrefix,
       {{"GET", Access::kToken, google},
        {"POST", Access::kToken, google},
        {"PATCH", Access::kToken, google},
        {"DELETE", Access::kToken, google}}},
  };
}

class Router {
 public:
  Router(AuthService& auth, SyncService& sync) : auth_(auth), routes_(make_routes(auth, sync)) {}

  void handle(const httplib::Request& req, httplib::Response& res) const {
    try {
      send(res, dispatch(req));
    } catch (const ApiError& e) {
      send(res, {e.status(), error_body(e.detail())});
    } catch (const std::exception&) {
      // Nothing is logged: the message could carry request data.
      send(res, {500, error_body("Internal server error")});
    }
  }

 private:
  Reply dispatch(const httplib::Request& req) const {
    const Route* route = find_route(req.path);
    if (route == nullptr) return {404, error_body("Not found.")};
    // HEAD is GET without the body; httplib drops the body.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    for (const Endpoint& endpoint : route->endpoints) {
      if (endpoint.method != method) continue;
      Call call{req, {}};
      if (endpoint.access == Access::kToken) call.account_id = auth_.authenticate(authorization(req));
      return endpoint.handler(call);
    }
    return {405, error_body("Method \"" + req.method + "\" not allowed.")};
  }

  const Route* find_route(const std::string& path) const {
    for (const Route& route : routes_) {
      const bool matches = route.match == Match::kPrefix ? path.starts_with(route.path) : path == route.path;
      if (matches) return &route;
    }
    return nullptr;
  }

  AuthService& auth_;
  std::vector<Route> routes_;
};

// Status texts for errors httplib answers on its own (before any route runs).
std::string detail_for_status(int status, std::size_t max_body_bytes) {
  switch (status) {
    case 400: return "Bad request";
    case 404: return "Not found.";
    case 405: return "Method not allowed.";
    case 413: {
      constexpr std::size_t kMiB = 1024 * 1024;
      const std::string limit = max_body_bytes % kMiB == 0 ? std::to_string(max_body_bytes / kMiB) + " MiB"
                                                           : std::to_string(max_body_bytes) + " bytes";
      return "Request body too large (limit " + limit + ")";
    }
    case 414: return "Request URI too long";
    case 416: return "Range not satisfiable";
    default: return "Request failed";
  }
}

}  // namespace

void install_routes(httplib::Server& http, AuthService& auth, SyncService& sync, std::size_t max_body_bytes) {
  auto router = std::make_shared<Router>(auth, sync);
  const auto handle = [router](const httplib::Request& req, httplib::Response& res) { router->handle(req, res); };
  // One catch-all per method so that unknown paths and wrong methods get JSON answers.
  http.Get(".*", handle);
  http.Post(".*", handle);
  http.Put(".*", handle);
  http.Patch(".*", handle);
  http.Delete(".*", handle);
  http.Options(".*", handle);

  http.set_payload_max_length(max_body_bytes);
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [max_body_bytes](const httplib::Request&, httplib::Response& res) {
        // Routes answer their own errors with a body; only httplib's own errors arrive bare.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        res.set_content(error_body(detail_for_status(res.status, max_body_bytes)), kJsonType);
        return httplib::Server::HandlerResponse::Handled;
      }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(error_body("Internal server error"), kJsonType);
  });
}

}  // namespace wendrix::server
