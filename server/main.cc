// wendrix-server: the application server Wendrix clients sign in to and sync with.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "server/server_app.h"

int main(int argc, char** argv) {
  wendrix::server::ServerOptions options;
  std::string key_file;
  std::string trusted_proxy;
  // The budget is offered in whole MiB: the default of 256 MiB in bytes divides to 256 here and is
  // multiplied back to bytes after parsing.
  std::size_t body_memory_mib = options.http.body_memory_budget / (1024 * 1024);
  // Timeouts are offered in seconds as doubles so that fractions work: the 10 000 ms header
  // default shows as 10, and a given 0.5 later becomes 500 ms.
  const auto seconds = [](std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000; };
  double header_timeout = seconds(options.http.header_timeout);
  double body_timeout = seconds(options.http.body_timeout);
  double idle_timeout = seconds(options.http.idle_timeout);

  CLI::App app{"wendrix-server: the Wendrix application server (sign-in by e-mail code, sealed record sync)"};
  app.add_option("--listen", options.listen, "Address to listen on, HOST:PORT (port 0 picks a free port)")
      ->capture_default_str();
  app.add_option("--db", options.db_path,
                 "SQLite database file (created when absent), or a PostgreSQL URL postgres://USER@HOST/DBNAME")
      ->capture_default_str();
  // A flag: being present sets options.dev to true, and being absent leaves it as constructed.
  app.add_flag("--dev", options.dev, "Development mode: sign-in codes are returned as debug_code and printed; without a Google client, "
              "a demo calendar account can be connected");
  app.add_option("--key-file", key_file,
                 "Server key file (default for SQLite: the database path + \".key\", created on first start; "
                 "required with PostgreSQL); "
                 "the environment variable WENDRIX_SERVER_KEY wins when set");
  app.add_option("--trusted-proxy", trusted_proxy,
                 "Address of a reverse proxy whose X-Forwarded-For header names the client (default: none)");
  app.add_option("--max-connections", options.http.max_connections, "Open connections in all")
      ->capture_default_str();
  app.add_option("--max-connections-per-address", options.http.max_connections_per_address,
                 "Open connections (or, through the trusted proxy, requests) per client address")
      ->capture_default_str();
  app.add_option("--workers", options.workers, "Threads that run requests (database work)")->capture_default_str();
  app.add_option("--body-memory-mib", body_memory_mib, "Request bodies held at once, in MiB")->capture_default_str();
  app.add_option("--header-timeout", header_timeout, "Seconds to receive a request's header")->capture_default_str();
  app.add_option("--body-timeout", body_timeout, "Seconds to receive a request's body")->capture_default_str();
  app.add_option("--idle-timeout", idle_timeout, "Seconds an idle connection stays open")->capture_default_str();
  app.add_option("--account-quota-mib", options.account_quota_mib,
                 "Encrypted data an account may keep, in MiB")
      ->capture_default_str();
  app.add_option("--sign-in-tries-per-hour", options.sign_in_tries_per_hour,
                 "Sign-in codes the whole server checks per hour (bounds guessing)")
      ->capture_default_str();
  app.add_option("--session-idle-days", options.session_idle_days,
                 "Days without use after which a session ends")
      ->capture_default_str();
  app.add_option("--google-client-id", options.google.client_id, "Google OAuth client id (Google calendars)");
  std::string google_secret_file;
  app.add_option("--google-client-secret-file", google_secret_file,
                 "File holding the Google OAuth client secret (else the environment variable "
                 "WENDRIX_GOOGLE_CLIENT_SECRET)");
  app.add_option("--google-redirect-url", options.google.redirect_url,
                 "This server's address that Google sends the browser back to: "
                 "https://HOST/api/google/callback/ (registered with the OAuth client)");
  app.add_option("--google-auth-url", options.google.auth_url, "Google's authorisation page")->capture_default_str();
  app.add_option("--google-token-url", options.google.token_url, "Google's token endpoint")->capture_default_str();
  app.add_option("--google-revoke-url", options.google.revoke_url, "Google's revocation endpoint")
      ->capture_default_str();
  app.add_option("--google-api-url", options.google.api_url, "Base address of the Google Calendar API v3")
      ->capture_default_str();
  // For tests: how long a sign-in code stays valid. Hidden (empty group).
  app.add_option("--code-ttl-seconds", options.code_ttl_seconds)->group("");
  // For tests: records per pull page and the request body limit in bytes. Hidden.
  app.add_option("--pull-page-size", options.pull_page_records)->group("");
  // Hidden like the two above; options.max_body_bytes changes only when the option is given.
  app.add_option("--max-body-bytes", options.max_body_bytes)->group("");
  // For tests: sessions end after this many seconds without use. Hidden.
  std::int64_t session_idle_seconds = -1;
  // Stays -1 unless given; that value marks the option as absent, since only 0 or more is applied
  // after parsing.
  app.add_option("--session-idle-seconds", session_idle_seconds)->group("");
  std::string translation_url;
  app.add_option("--translation-url", translation_url,
                 "A LibreTranslate-compatible translation service, http(s)://HOST[:PORT][/PATH] (default: the "
                 "offline dictionary); its API key, when it needs one, from WENDRIX_TRANSLATION_KEY");
  app.add_option("--dictionary-dir", options.translation.dictionary_dir,
                 "Directory of the offline dictionary freedict-eng-rus.index and .dict.dz (Debian's "
                 "dict-freedict-eng-rus)")
      ->capture_default_str();
  // For tests: seconds to wait for the translation service. Hidden.
  double translation_timeout = seconds(options.translation.service_timeout);
  // Starts from the default converted to seconds, so when the option is left out the value makes
  // the round trip through the range check unchanged.
  app.add_option("--translation-timeout", translation_timeout)->group("");
  // On --help or a parse error the macro returns from main with CLI11's exit code, before any
  // option below is applied.
  CLI11_PARSE(app, argc, argv);
  // An empty value counts as not given and leaves service_url as constructed.
  if (!translation_url.empty()) options.translation.service_url = translation_url;
  // The API key is read only from the environment, never from the command line; an empty variable
  // counts as unset.
  if (const char* key = std::getenv("WENDRIX_TRANSLATION_KEY"); key != nullptr && *key != '\0') {
    options.translation.service_key = key;
  }

  // An empty string counts as not given, so these fields keep their defaults and an explicit empty
  // value behaves like leaving the option out.
  if (!key_file.empty()) options.key_file = key_file;
  if (!google_secret_file.empty()) options.google_client_secret_file = google_secret_file;
  if (!trusted_proxy.empty()) options.http.trusted_proxy = trusted_proxy;
  // Back to bytes: --body-memory-mib 64 gives 67 108 864.
  options.http.body_memory_budget = body_memory_mib * 1024 * 1024;
  // Each timeout goes through the same check and conversion; the third element of each tuple
  // points at the field that receives it, and the second names it in the error.
  for (const auto& [value, name, target] :
       {std::tuple{header_timeout, "--header-timeout", &options.http.header_timeout},
        std::tuple{body_timeout, "--body-timeout", &options.http.body_timeout},
        std::tuple{idle_timeout, "--idle-timeout", &options.http.idle_timeout},
        std::tuple{translation_timeout, "--translation-timeout", &options.translation.service_timeout}}) {
    // Written as a negated range so that NaN, for which every comparison is false, is refused as
    // well as 0, negatives and anything over 86 400 seconds; the program then exits with status 1
    // before serving.
    if (!(value > 0 && value <= 86400)) {
      std::fprintf(stderr, "wendrix-server: cannot start: %s must be more than 0 seconds and at most a day\n", name);
      return 1;
    }
    *target = std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000));
  }
  // Only an explicit 0 or more replaces the value in options; the -1 sentinel leaves it alone.
  if (session_idle_seconds >= 0) options.session_idle_seconds = session_idle_seconds;
  // The process exits with whatever status run_server returns.
  return wendrix::server::run_server(options);
}
