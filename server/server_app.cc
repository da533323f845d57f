#include "server/server_app.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/auth_service.h"
#include "core/clock.h"
#include "server/server_key.h"
#include "server/sqlite_server_storage.h"
#include "server/sync_service.h"

namespace wendrix::server {
namespace {

// The only output of the process besides a start-up failure: whole lines, flushed at once,
// never interleaved (handler threads print dev-mode codes).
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
void check_key_matches(ServerStorage& storage, const ServerKey& key) {
  const std::string check = key.key_check();
  const auto stored = storage.meta("key_check");
  if (!stored) {
    storage.set_meta("key_check", check);
  } else if (*stored != check) {
    throw std::runtime_error("the server key does not match this database (it was created with another key)");
  }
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
  // Block the stop signals in every thread (threads inherit the mask); one thread waits for them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the process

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

    const ServerKey key = load_server_key(env_server_key(), options.key_file.value_or(options.db_path + ".key"));
    SqliteServerStorage storage(options.db_path);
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

    httplib::Server http;
    install_routes(http, auth, sync, options.max_body_bytes);
    int port = address->port;
    if (port == 0) {
      port = http.bind_to_any_port(address->host);
    } else if (!http.bind_to_port(address->host, port)) {
      port = -1;
    }
    if (port < 0) throw std::runtime_error("cannot listen on " + options.listen);
    print_line("wendrix-server listening on http://" + url_host(address->host) + ":" + std::to_string(port));

    std::atomic<bool> finished{false};
    std::thread stopper([&http, &stop_signals, &finished] {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
      // stop() does nothing until the listener runs, and a signal may come just before it
      // does (right after the listening line): wait for it to run, or to end on its own.
      while (!finished.load()) {
        if (http.is_running()) {
          http.stop();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const bool served = http.listen_after_bind();
    finished = true;
    // Wakes the stopper when the listener ended without a signal.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return served ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wendrix-server: cannot start: %s\n", e.what());
    return 1;
  }
}

}  // namespace wendrix::server
