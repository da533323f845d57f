// The HTTP face of the server: the route table, token checks, and the rule that every
// error is answered as JSON {"detail": "<text>"} with its status. Independent of the
// transport: http_server reads requests and hands them here.
//
// The table (make_routes in http_routes.cc) is the one place that lists every route with its
// method, path, body limit, whether it needs a token, and its handler. Unknown paths answer
// 404, known paths with another method 405, bodies over the route's limit 413.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendrix::server {

class AuthService;
class GoogleService;
class ServerStorage;
class SyncService;
class TranslationBackend;

// The largest sync push (`--max-body-bytes`). Clients send at most 8 MiB of records per push,
// or one record alone when it is larger (its ciphertext at most 4 MiB): 16 MiB leaves room
// for both and bounds what one request can make the server hold.
constexpr std::size_t kDefaultMaxBodyBytes = 16 * 1024 * 1024;
// Every other request: sign-in calls and the like are a few hundred bytes.
constexpr std::size_t kSmallBodyBytes = 16 * 1024;

// A request as the routes see it. Strings are decoded (percent-encoding of path and query).
struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", …
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<std::string> authorization;  // the Authorization header, when sent
  std::string body;
  // The client's address: the peer, or what a trusted proxy forwarded (X-Forwarded-For).
  std::string remote_addr;

  bool has_param(std::string_view name) const;
  // The first value of `name`; "" when absent.
  std::string get_param_value(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = {};  // empty: JSON
};

// {"detail": detail} as text.
std::string error_body(const std::string& detail);
Reply error_reply(int status, const std::string& detail);
// "Request body too large (limit 16 MiB)", the limit in MiB, KiB or bytes, whichever is whole.
std::string body_too_large_detail(std::size_t limit);

enum class Access { kPublic, kToken };
enum class Match { kExact, kPrefix };  // kPrefix: every path below the route's path

struct Call {
  HttpRequest& request;
  std::string account_id;  // set when the endpoint needs a token
};

using Handler = std::function<Reply(Call&)>;

struct Route {
  std::string method;
  std::string path;
  Match match;
  std::size_t body_limit;
  Access access;
  Handler handler;
};

class Router {
 public:
  // The services must outlive the router. `max_push_bytes` is the sync push's body limit;
  // `check_database` throws when the database does not answer (health).
  // `google` may be null: the calendar routes then answer 501.
  Router(AuthService& auth, SyncService& sync, std::function<void()> check_database, std::size_t max_push_bytes,
         TranslationBackend& translation, GoogleService* google = nullptr);

  // The route for a request line, or the error to answer (404, 405). Cheap: runs on the I/O
  // threads before the body is read.
  struct Lookup {
    const Route* route = nullptr;
    std::optional<Reply> error;
    // What the body may hold: the route's limit, or the small limit for a request that only
    // gets an error.
    std::size_t body_limit = kSmallBodyBytes;
  };
  Lookup find(std::string_view method, std::string_view path) const;

  // The account a token route runs for, or the refusal (401). Checked from the header, before
  // a body is read, so only signed-in clients can send large ones. Blocking (storage work):
  // never on an I/O thread, like handle(). Never throws.
  struct Authorisation {
    std::string account_id;  // empty for public routes
    std::optional<Reply> refusal;
  };
  Authorisation authorise(const Route& route, const HttpRequest& request) const;

  // Runs the handler for the account authorise() gave. Never throws: every failure becomes a
  // JSON error reply.
  Reply handle(const Route& route, HttpRequest& request, const std::string& account_id) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  AuthService& auth_;
  std::vector<Route> routes_;
};

// The calendar bridge's routes (google_routes.cc), in the order the table lists them.
std::vector<Route> google_routes(GoogleService& google);

}  // namespace wendrix::server
