// The HTTP/1.1 transport: Boost.Beast on Asio C++20 coroutines. One coroutine per
// connection on a few I/O threads, so a slow or idle connection costs a socket and a little
// memory, never a thread. Blocking work (every handler: storage) runs on a separate pool
// and the connection's coroutine resumes when it is done.
//
// Guards, in the order a request meets them:
// - connections: at most `max_connections` in all and `max_connections_per_address` per
//   client address; beyond that the connection gets 503 or 429 and is closed (or is closed
//   at once while too many refusals are under way);
// - time: the first byte of a request within `header_timeout` on a new connection and
//   `idle_timeout` between requests (then closed without an answer); the whole header within
//   `header_timeout` of its first byte (408); the body within `body_timeout` (408);
// - size: a header over `max_header_bytes` (431); a body over the route's limit (413),
//   decided from Content-Length before any of it is read, and while reading a chunked one;
// - memory: bodies above 64 KiB reserve their size from `body_memory_budget` until their
//   answer is written; a request that does not fit gets 503. Answers above 64 KiB reserve
//   theirs from it too until written; one that does not fit is replaced by a 503.
// Refusals answer {"detail": …} and close the connection.
//
// Behind a reverse proxy every connection comes from the proxy's address. With
// `trusted_proxy` set, connections from that address are not capped per address; instead each
// of their requests counts, while it runs, against the address in the last entry of its
// X-Forwarded-For header. Nothing else is trusted.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace wendrix::server {

class Router;

struct HttpLimits {
  std::size_t max_connections = 2048;
  std::size_t max_connections_per_address = 64;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t body_memory_budget = 256 * 1024 * 1024;
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{60'000};
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds write_timeout{60'000};
  std::optional<std::string> trusted_proxy;  // an IP address
};

class HttpServer {
 public:
  // `workers`: threads for handlers. The router must outlive the server.
  HttpServer(const Router& router, HttpLimits limits, std::size_t workers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to every address `host` resolves to (one listening socket per address) and
  // returns the port (the system's choice when `port` is 0). Throws std::runtime_error.
  int listen(const std::string& host, int port);

  // Serves until SIGINT or SIGTERM, then lets running handlers finish. The signals are
  // caught from construction on, so one arriving before run() still stops it.
  void run();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `host` is a loopback address (127.0.0.0/8, ::1) or a name that resolves only to
// such addresses. Throws std::runtime_error when it does not resolve.
bool is_loopback_host(const std::string& host);

}  // namespace wendrix::server
