// Start-up and life of the wendrix-server process: options, the server key, storage,
// services, the HTTP listener and shutdown on SIGINT/SIGTERM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/auth_service.h"
#include "server/google_api.h"
#include "server/http_routes.h"
#include "server/http_server.h"
#include "server/sync_service.h"
#include "server/translation.h"

namespace wendrix::server {

struct ServerOptions {
  std::string listen = "127.0.0.1:8787";
  std::string db_path = "wendrix-server.db";  // or a postgres:// URL
  std::optional<std::string> key_file;       // default: db_path + ".key" for SQLite; required for PostgreSQL
  bool dev = false;
  std::int64_t code_ttl_seconds = 10 * 60;
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  std::size_t pull_page_records = PullPaging{}.max_records;
  std::int64_t account_quota_mib = PushLimits{}.account_quota_bytes / (1024 * 1024);
  int sign_in_tries_per_hour = AuthSettings{}.server_tries.limit;
  std::int64_t session_idle_days = AuthSettings{}.session_idle_ms / kDayMs;
  std::optional<std::int64_t> session_idle_seconds;  // overrides the days (tests)
  HttpLimits http;
  std::size_t workers = 8;  // threads for handlers (storage work)
  // Google's OAuth client; the bridge talks to Google only when id, secret and redirect
  // address are all given. The base addresses have Google's defaults (tests change them).
  GoogleConfig google;
  std::optional<std::string> google_client_secret_file;  // the secret's file, else WENDRIX_GOOGLE_CLIENT_SECRET
  TranslationSettings translation;
};

struct ListenAddress {
  std::string host;  // without brackets for IPv6
  int port = 0;      // 0: any free port
};

// "HOST:PORT" or "[IPv6]:PORT" with PORT 0 to 65535; std::nullopt otherwise.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

// Runs the server until SIGINT or SIGTERM. Prints "wendrix-server listening on
// http://HOST:PORT" once listening. Returns the process exit status; a start-up failure is
// reported as one line on standard error. Files it creates (database, key) are readable by
// the server's user only.
int run_server(const ServerOptions& options);

}  // namespace wendrix::server
