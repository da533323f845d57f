// wendrix-server: the application server Wendrix clients sign in to and sync with.
#include <CLI/CLI.hpp>

#include "server/server_app.h"

int main(int argc, char** argv) {
  wendrix::server::ServerOptions options;
  std::string key_file;

  CLI::App app{"wendrix-server: the Wendrix application server (sign-in by e-mail code, sealed record sync)"};
  app.add_option("--listen", options.listen, "Address to listen on, HOST:PORT (port 0 picks a free port)")
      ->capture_default_str();
  app.add_option("--db", options.db_path,
                 "SQLite database file (created when absent), or a PostgreSQL URL postgres://USER@HOST/DBNAME")
      ->capture_default_str();
  app.add_flag("--dev", options.dev, "Development mode: sign-in codes are returned as debug_code and printed");
  app.add_option("--key-file", key_file,
                 "Server key file (default: the database path + \".key\", created on first start); "
                 "the environment variable WENDRIX_SERVER_KEY wins when set");
  // For tests: how long a sign-in code stays valid. Hidden (empty group).
  app.add_option("--code-ttl-seconds", options.code_ttl_seconds)->group("");
  // For tests: records per pull page and the request body limit in bytes. Hidden.
  app.add_option("--pull-page-size", options.pull_page_records)->group("");
  app.add_option("--max-body-bytes", options.max_body_bytes)->group("");
  CLI11_PARSE(app, argc, argv);

  if (!key_file.empty()) options.key_file = key_file;
  return wendrix::server::run_server(options);
}
