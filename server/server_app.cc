#include "server/server_app.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "server/auth_service.h"
#include "core/clock.h"
#include "server/google_service.h"
#include "server/server_key.h"
#include "server/server_storage_open.h"
#include "server/sync_service.h"

namespace wendrix::server {
namespace {

// The only output of the process besides a start-up failure: whole lines, flushed at once,
// never interleaved (worker threads print dev-mode codes).
void print_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::optional<std::string> env_server_key() {
  const char* value = std::getenv("WENDRIX_SERVER_KEY");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A database is bound to the key it was created with; a different key could not open any
// vault key, so it is refused before serving anyone.
// Files an earlier version (or a copy made with a loose umask) left readable by others are
// narrowed to this user, as new ones are created. A file that is absent is left alone.
void make_owner_only(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    throw std::runtime_error("cannot make " + path + " readable by this user only");
  }
}

void check_key_matches(ServerStorage& storage, const ServerKey& key) {
  // Servers starting together on a new database agree on the first key written.
  const std::string check = key.key_check();
  if (storage.insert_meta_if_absent("key_check", check) != check) {
    throw std::runtime_error("the server key does not match this database (it was created with another key)");
  }
}

std::string trim_text(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Google's client, when the options configure one: id, secret (from its file or the
// environment) and redirect address all given, or none of them.
std::optional<GoogleConfig> google_config(const ServerOptions& options) {
  GoogleConfig config = options.google;
  if (options.google_client_secret_file) {
    FILE* f = std::fopen(options.google_client_secret_file->c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot read --google-client-secret-file " + *options.google_client_secret_file);
    char buffer[4096];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    config.client_secret = trim_text(std::string(buffer, n));
  } else if (const char* value = std::getenv("WENDRIX_GOOGLE_CLIENT_SECRET"); value != nullptr) {
    config.client_secret = trim_text(value);
  }
  const int given = !config.client_id.empty() + !config.client_secret.empty() + !config.redirect_url.empty();
  if (given == 0) return std::nullopt;
  if (given != 3) {
    throw std::runtime_error(
        "Google calendars need --google-client-id, --google-redirect-url and the client secret "
        "(--google-client-secret-file or WENDRIX_GOOGLE_CLIENT_SECRET), all three");
  }
  return config;
}

std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // IPv6 needs brackets
  }
  int port = -1;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (host.empty() || port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    return std::nullopt;
  }
  return ListenAddress{std::string(host), port};
}

int run_server(const ServerOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the process
  // The database, its -wal and -shm files and the key file hold secrets (sealed vault keys,
  // token and code hashes): readable by this user only.
  umask(077);
  // Request bodies and pull answers are megabytes each. With a fixed threshold glibc maps
  // every such buffer on its own and returns it when freed; its default raises the threshold
  // after the first free, and freed bodies then stay in the heap as resident memory.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  try {
    const auto address = parse_listen_address(options.listen);
    if (!address) throw std::runtime_error("--listen must be HOST:PORT, got \"" + options.listen + "\"");
    if (options.code_ttl_seconds < 0) throw std::runtime_error("--code-ttl-seconds must not be negative");
    if (options.pull_page_records < 1) throw std::runtime_error("--pull-page-size must be at least 1");
    if (options.max_body_bytes < 1) throw std::runtime_error("--max-body-bytes must be at least 1");
    if (options.account_quota_mib < 1) throw std::runtime_error("--account-quota-mib must be at least 1");
    if (options.sign_in_tries_per_hour < 1) throw std::runtime_error("--sign-in-tries-per-hour must be at least 1");
    if (options.session_idle_days < 1) throw std::runtime_error("--session-idle-days must be at least 1");
    if (options.session_idle_seconds && *options.session_idle_seconds < 0) {
      throw std::runtime_error("--session-idle-seconds must not be negative");
    }
    if (options.workers < 1) throw std::runtime_error("--workers must be at least 1");
    if (options.http.max_connections < 1) throw std::runtime_error("--max-connections must be at least 1");
    if (options.http.max_connections_per_address < 1) {
      throw std::runtime_error("--max-connections-per-address must be at least 1");
    }
    if (options.http.body_memory_budget < options.max_body_bytes) {
      throw std::runtime_error("--body-memory-mib must hold at least one body of --max-body-bytes");
    }
    // Development mode hands sign-in codes to whoever asks: never beyond this machine.
    if (options.dev && !is_loopback_host(address->host)) {
      throw std::runtime_error("--dev answers sign-in codes to anyone who asks, so it listens on loopback only "
                               "(127.0.0.1 or [::1]), not on " + options.listen);
    }

    const std::optional<std::string> env_key = env_server_key();
    const std::optional<std::string> key_file = options.key_file ? options.key_file : default_key_file(options.db_path);
    if (!env_key && !key_file) {
      throw std::runtime_error(
          "a PostgreSQL database needs the server key: give --key-file or WENDRIX_SERVER_KEY "
          "(the same key for every server on that database)");
    }
    if (key_file && !env_key) make_owner_only(*key_file);
    if (default_key_file(options.db_path)) {  // a SQLite file
      for (const char* suffix : {"", "-wal", "-shm"}) make_owner_only(options.db_path + suffix);
    }
    const ServerKey key = load_server_key(env_key, key_file.value_or(""));
    const std::unique_ptr<ServerStorage> opened = open_server_storage(options.db_path);
    ServerStorage& storage = *opened;
    check_key_matches(storage, key);

    const SystemClock clock;
    AuthSettings settings;
    settings.dev_mode = options.dev;
    settings.code_ttl_ms = options.code_ttl_seconds * 1000;
    settings.server_tries.limit = options.sign_in_tries_per_hour;
    settings.session_idle_ms = options.session_idle_seconds ? *options.session_idle_seconds * 1000
                                                            : options.session_idle_days * kDayMs;
    AuthService auth(storage, key, clock, settings, [](const std::string& email, const std::string& code) {
      print_line("code for " + email + ": " + code);
    });
    PullPaging paging;
    paging.max_records = options.pull_page_records;
    PushLimits limits;
    limits.account_quota_bytes = options.account_quota_mib * 1024 * 1024;
    SyncService sync(storage, clock, paging, limits);

    // Healthy: the database can be read and written (not locked by another process for longer
    // than its busy time-out, not read-only, not full).
    const auto check_database = [&storage] {
      storage.meta("key_check");
      storage.set_meta("health_check", "ok");
    };
    GoogleSettings google_settings;
    google_settings.google = google_config(options);
    google_settings.demo = options.dev;
    GoogleService google(storage, key, clock, google_settings);

    // A dictionary that cannot be read turns translation off, not the server.
    TranslationSetup translation = open_translation(options.translation);
    if (translation.notice) std::fprintf(stderr, "wendrix-server: %s\n", translation.notice->c_str());
    const Router router(auth, sync, check_database, options.max_body_bytes, *translation.backend, &google);
    HttpServer http(router, options.http, options.workers);
    int port = 0;
    try {
      port = http.listen(address->host, address->port);
    } catch (const std::exception& e) {
      throw std::runtime_error("cannot listen on " + options.listen + ": " + e.what());
    }
    // The demo's connection page is opened on this machine, at the address we listen on.
    google.set_own_address("http://" + url_host(address->host) + ":" + std::to_string(port));
    print_line("wendrix-server listening on http://" + url_host(address->host) + ":" + std::to_string(port));
    http.run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wendrix-server: cannot start: %s\n", e.what());
    return 1;
  }
}

}  // namespace wendrix::server
