// wendrix-server: the application server Wendrix clients sign in to and sync with.
#include <CLI/CLI.hpp>

#include "server/server_app.h"

int main(int argc, char** argv) {
  wendrix::server::ServerOptions options;
  std::string key_file;

  CLI::App app{"wendrix-server: the Wendrix application server (sign-in by e-mail code, sealed record sync)"};
  app.add_option("--listen", options.listen, "Address to listen on, HOST:PORT (port 0 picks a free port)")
      ->capture_default_str();
  app.add_option("--db", options.db_path, "SQLite database file (created when absent)")->capture_default_str();
  app.add_flag("--dev", options.dev, "Development mode: sign-in codes are returned as debug_code and printed");
  app.add_option("--key-file", key_file,
                 "Server key file (default: the database path + \".key\", created on first start); "
                 "the environment variable WENDRIX_SERVER_KEY wins when set");
  app.add_option("--account-quota-mib", options.account_quota_mib,
                 "Encrypted data an account may keep, in MiB")
      ->capture_default_str();
  app.add_option("--sign-in-tries-per-hour", options.sign_in_tries_per_hour,
                 "Sign-in codes the whole server checks per hour (bounds guessing)")
      ->capture_default_str();
  app.add_option("--session-idle-days", options.session_idle_days,
                 "Days without use after which a session ends")
      ->capture_default_str();
  // For tests: how long a sign-in code stays valid. Hidden (empty group).
  app.add_option("--code-ttl-seconds", options.code_ttl_seconds)->group("");
  // For tests: records per pull page and the request body limit in bytes. Hidden.
  app.add_option("--pull-page-size", options.pull_page_records)->group("");
  app.add_option("--max-body-bytes", options.max_body_bytes)->group("");
  // For tests: sessions end after this many seconds without use. Hidden.
  std::int64_t session_idle_seconds = -1;
  app.add_option("--session-idle-seconds", session_idle_seconds)->group("");
  CLI11_PARSE(app, argc, argv);

  if (!key_file.empty()) options.key_file = key_file;
  if (session_idle_seconds >= 0) options.session_idle_seconds = session_idle_seconds;
  return wendrix::server::run_server(options);
}
