#include "server/http_server.h"

// Before Boost.Asio: 1.74 uses std::exchange without including it.
#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/http_routes.h"

namespace wendrix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Not plain "application/json": the client and the tests expect the charset parameter, and
// nothing here compresses.
constexpr const char* kJsonType = "application/json; charset=utf-8";
// Bodies up to this size are not counted against the memory budget: every request may have one.
constexpr std::size_t kUncountedBodyBytes = 64 * 1024;
// What a connection reads ahead; bodies go straight into their own string.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// Refusals under way at once; beyond this a refused connection is closed without an answer.
constexpr std::size_t kMaxRefusing = 64;
// A refusal is written and the rest of the request read and thrown away within this time
// (so the client sees the answer, not a reset), reading at most this much.
constexpr auto kRefusalTime = std::chrono::seconds(5);
constexpr std::uint64_t kMaxDrainBytes = 256ull * 1024 * 1024;
constexpr std::uint64_t kSmallDrainBytes = 64 * 1024;

const auto kAwait = asio::use_awaitable;

std::size_t io_thread_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

asio::ip::address unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// Whom per-address caps count: an IPv4 address, or the /64 of an IPv6 address (one
// subscriber usually holds a whole /64).
std::string address_key(const asio::ip::address& address) {
  if (!address.is_v6() || address.is_loopback()) return address.to_string();
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

// The last entry of an X-Forwarded-For value: the address the trusted proxy itself saw.
std::optional<asio::ip::address> forwarded_address(std::string_view header) {
  const std::size_t comma = header.rfind(',');
  std::string_view last = comma == std::string_view::npos ? header : header.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  error_code ec;
  const auto address = asio::ip::make_address(std::string(last), ec);
  if (ec) return std::nullopt;
  return unmapped(address);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded (malformed ones kept as they are); in a query, "+" is a space.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    const std::string_view key = part.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    out.emplace_back(percent_decode(key, true), percent_decode(value, true));
  }
  return out;
}

bool is_disconnect(const error_code& ec) {
  return ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::not_connected;
}

// Cancels the socket's pending operations when time runs out. Unlike closing the socket
// (beast::tcp_stream's way), this leaves it open, so a refusal can still be written.
class Deadline {
 public:
  explicit Deadline(tcp::socket& socket) : shared_(std::make_shared<Shared>()), timer_(socket.get_executor()) {
    shared_->socket = &socket;
  }
  ~Deadline() { shared_->socket = nullptr; }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void start(std::chrono::steady_clock::duration duration) {
    shared_->expired = false;
    const std::uint64_t generation = ++shared_->generation;
    timer_.expires_after(duration);
    // Runs on the connection's strand, like the coroutine: no race on `shared`.
    timer_.async_wait([shared = shared_, generation](const error_code& ec) {
      if (ec || shared->socket == nullptr || shared->generation != generation) return;
      shared->expired = true;
      error_code ignored;
      shared->socket->cancel(ignored);
    });
  }
  bool expired() const { return shared_->expired; }

 private:
  struct Shared {
    tcp::socket* socket = nullptr;
    std::uint64_t generation = 0;
    bool expired = false;
  };
  std::shared_ptr<Shared> shared_;
  asio::steady_timer timer_;
};

// Runs `work` on the pool and resumes the calling coroutine on its own executor. `work`
// does not throw (the router turns failures into replies).
template <class Result, class Work>
asio::awaitable<Result> on_pool(asio::thread_pool& pool, Work work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      [&pool, work = std::move(work)](auto handler) mutable {
        asio::post(pool, [work = std::move(work), handler = std::move(handler)]() mutable {
          Result reply = work();
          const auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [handler = std::move(handler), reply = std::move(reply)]() mutable {
            std::move(handler)(std::move(reply));
          });
        });
      },
      kAwait);
}

}  // namespace

struct HttpServer::State {
  State(const Router& r, HttpLimits l, std::size_t workers)
      : router(r), limits(std::move(l)), signals(io, SIGINT, SIGTERM), pool(workers) {
    if (limits.trusted_proxy) {
      error_code ec;
      const auto address = asio::ip::make_address(*limits.trusted_proxy, ec);
      if (ec) throw std::runtime_error("--trusted-proxy must be an IP address, got \"" + *limits.trusted_proxy + "\"");
      trusted_proxy = unmapped(address);
    }
  }

  // A place in the per-address count, held while a connection (or a proxied request) lasts.
  class Slot {
   public:
    Slot(State& state, std::string key) : state_(&state), key_(std::move(key)) {}
    Slot(Slot&& other) noexcept : state_(std::exchange(other.state_, nullptr)), key_(std::move(other.key_)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (state_ != nullptr) state_->release_slot(key_);
    }

   private:
    State* state_;
    std::string key_;
  };

  std::optional<Slot> take_slot(const std::string& key) {
    std::lock_guard lock(mutex);
    std::size_t& count = per_address[key];
    if (count >= limits.max_connections_per_address) return std::nullopt;
    ++count;
    return Slot(*this, key);
  }

  void release_slot(const std::string& key) {
    std::lock_guard lock(mutex);
    const auto it = per_address.find(key);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
  }

  // Body bytes reserved from the budget; released when it goes away.
  class Reservation {
   public:
    Reservation(State& state, std::size_t bytes) : state_(state), bytes_(bytes) {}
    ~Reservation() { state_.body_bytes -= bytes_; }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

   private:
    State& state_;
    std::size_t bytes_;
  };

  std::optional<Reservation> reserve_body(std::size_t bytes) {
    if (bytes <= kUncountedBodyBytes) return std::optional<Reservation>(std::in_place, *this, 0);
    std::size_t current = body_bytes.load();
    do {
      if (current + bytes > limits.body_memory_budget) return std::nullopt;
    } while (!body_bytes.compare_exchange_weak(current, current + bytes));
    return std::optional<Reservation>(std::in_place, *this, bytes);
  }

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor);
  asio::awaitable<void> serve_connection(tcp::socket socket);
  asio::awaitable<void> serve_requests(tcp::socket& socket, Deadline& deadline, const asio::ip::address& peer,
                                       bool proxied);
  // Answers `reply` with "Connection: close", reads and drops at most `drain_bytes` more of
  // the request, and closes.
  asio::awaitable<void> refuse(tcp::socket& socket, Deadline& deadline, unsigned version, Reply reply,
                               std::uint64_t drain_bytes);

  const Router& router;
  const HttpLimits limits;
  std::optional<asio::ip::address> trusted_proxy;

  std::mutex mutex;
  std::unordered_map<std::string, std::size_t> per_address;  // guarded by mutex
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> refusing{0};
  std::atomic<std::size_t> body_bytes{0};

  // Destroyed in reverse order: the pool first (its threads joined), then the I/O objects,
  // then the context, whose pending coroutines release their slots into the state above.
  asio::io_context io;
  asio::signal_set signals;
  std::vector<tcp::acceptor> acceptors;
  asio::thread_pool pool;
};

asio::awaitable<void> HttpServer::State::accept_loop(tcp::acceptor& acceptor) {
  for (;;) {
    error_code ec;
    // Each connection runs on its own strand: its coroutine and its deadline timer never
    // run at once, whichever I/O thread picks them up.
    const asio::any_io_executor strand = asio::make_strand(io);
    tcp::socket socket = co_await acceptor.async_accept(strand, asio::redirect_error(kAwait, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors or the like: wait a moment instead of spinning.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(kAwait, ec));
      continue;
    }
    const asio::any_io_executor executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpServer::State::serve_connection(tcp::socket socket) {
  struct Count {
    std::atomic<std::size_t>& n;
    ~Count() { --n; }
  };
  const std::size_t open = ++connections;
  const Count count{connections};
  error_code ec;
  const tcp::endpoint peer_endpoint = socket.remote_endpoint(ec);
  if (ec) co_return;
  socket.set_option(tcp::no_delay(true), ec);
  const asio::ip::address peer = unmapped(peer_endpoint.address());
  Deadline deadline(socket);

  if (open > limits.max_connections) {
    co_await refuse(socket, deadline, 11, error_reply(503, "The server is busy, try again later"), kSmallDrainBytes);
    co_return;
  }
  const bool proxied = trusted_proxy && peer == *trusted_proxy;
  const std::optional<Slot> slot = proxied ? std::nullopt : take_slot(address_key(peer));
  if (!proxied && !slot) {
    co_await refuse(socket, deadline, 11, error_reply(429, "Too many connections from your address"), kSmallDrainBytes);
    co_return;
  }
  co_await serve_requests(socket, deadline, peer, proxied);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

asio::awaitable<void> HttpServer::State::serve_requests(tcp::socket& socket, Deadline& deadline,
                                                        const asio::ip::address& peer, bool proxied) {
  beast::flat_buffer buffer(kReadBufferBytes);
  bool fresh = true;
  for (;;) {
    error_code ec;
    // The first byte of the next request: a new connection gets the header time, an open
    // one the idle time. Running out here is not a refusal; the connection just ends.
    if (buffer.size() == 0) {
      buffer.shrink_to_fit();
      deadline.start(fresh ? limits.header_timeout : limits.idle_timeout);
      const std::size_t n = co_await socket.async_read_some(buffer.prepare(1024), asio::redirect_error(kAwait, ec));
      if (ec) co_return;
      buffer.commit(n);
    }
    fresh = false;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    // Decided per route, below. (Not boost::none: 1.74 compares a Content-Length with it as
    // larger than "no limit".)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    deadline.start(limits.header_timeout);
    co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(kAwait, ec));
    if (ec) {
      if (deadline.expired()) {
        co_await refuse(socket, deadline, 11, error_reply(408, "Request header not received in time"),
                        kSmallDrainBytes);
      } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        co_await refuse(socket, deadline, 11, error_reply(431, "Request header too large"), kSmallDrainBytes);
      } else if (!is_disconnect(ec)) {
        co_await refuse(socket, deadline, 11, error_reply(400, "Malformed request"), kSmallDrainBytes);
      }
      co_return;
    }
    auto& header = parser.get();
    const unsigned version = header.version();

    HttpRequest request;
    request.method = std::string(header.method_string());
    const std::string_view target(header.target().data(), header.target().size());
    const std::size_t question = target.find('?');
    request.path = percent_decode(target.substr(0, question), false);
    if (question != std::string_view::npos) request.query = parse_query(target.substr(question + 1));
    if (const auto it = header.find(http::field::authorization); it != header.end()) {
      request.authorization = std::string(it->value());
    }
    const Router::Lookup lookup = router.find(request.method, request.path);

    asio::ip::address client = peer;
    if (proxied) {
      const auto it = header.find("X-Forwarded-For");
      if (it != header.end()) {
        if (auto forwarded = forwarded_address(std::string_view(it->value().data(), it->value().size()))) {
          client = *forwarded;
        }
      }
    }
    const std::optional<Slot> request_slot = proxied ? take_slot(address_key(client)) : std::nullopt;
    if (proxied && !request_slot) {
      co_await refuse(socket, deadline, version, error_reply(429, "Too many connections from your address"),
                      std::min(parser.content_length().value_or(kSmallDrainBytes), kMaxDrainBytes));
      co_return;
    }
    request.remote_addr = client.to_string();

    // The body's size is known from the header before any of it is read (a chunked body
    // counts as the largest it may become).
    const std::size_t limit = lookup.body_limit;
    const boost::optional<std::uint64_t> length = parser.content_length();
    if (length && *length > limit) {
      co_await refuse(socket, deadline, version, error_reply(413, body_too_large_detail(limit)),
                      std::min(*length, kMaxDrainBytes));
      co_return;
    }
    const std::size_t expected = length ? static_cast<std::size_t>(*length) : parser.chunked() ? limit : 0;
    // A token route checks the token before taking a body: only signed-in clients send large
    // ones. (A small body is read anyway, so that the connection can stay open.)
    Router::Authorisation authorisation;
    if (lookup.route != nullptr) {
      authorisation = co_await on_pool<Router::Authorisation>(
          pool, [this, route = lookup.route, &request] { return router.authorise(*route, request); });
      if (authorisation.refusal && expected > kUncountedBodyBytes) {
        co_await refuse(socket, deadline, version, *authorisation.refusal,
                        std::min<std::uint64_t>(expected, kMaxDrainBytes));
        co_return;
      }
    }
    auto reservation = reserve_body(expected);
    if (!reservation) {
      co_await refuse(socket, deadline, version, error_reply(503, "The server is busy, try again later"),
                      std::min<std::uint64_t>(expected, kMaxDrainBytes));
      co_return;
    }
    if (!parser.is_done()) {
      if (beast::iequals(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        deadline.start(limits.write_timeout);
        co_await http::async_write(socket, go_on, asio::redirect_error(kAwait, ec));
        if (ec) co_return;
      }
      parser.body_limit(limit);
      deadline.start(limits.body_timeout);
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(kAwait, ec));
      if (ec) {
        if (deadline.expired()) {
          co_await refuse(socket, deadline, version, error_reply(408, "Request body not received in time"),
                          kSmallDrainBytes);
        } else if (ec == http::error::body_limit) {
          co_await refuse(socket, deadline, version, error_reply(413, body_too_large_detail(limit)), kMaxDrainBytes);
        } else if (!is_disconnect(ec)) {
          co_await refuse(socket, deadline, version, error_reply(400, "Malformed request"), kSmallDrainBytes);
        }
        co_return;
      }
    }
    const bool keep_alive = header.keep_alive();
    const bool head = header.method() == http::verb::head;
    request.body = std::move(header.body());

    // (Not a conditional expression: GCC 12 miscompiles co_await inside one.)
    Reply reply;
    if (lookup.error) {
      reply = *lookup.error;
    } else if (authorisation.refusal) {
      reply = *authorisation.refusal;
    } else {
      reply = co_await on_pool<Reply>(pool, [this, route = lookup.route, &request, &authorisation] {
        return router.handle(*route, request, authorisation.account_id);
      });
    }
    request = HttpRequest();
    reservation.reset();
    // A large answer (a page of a pull) is held until written, for as long as a slow reader
    // takes: it counts against the same budget. At most one per handler thread is built
    // before being counted.
    auto answer_reservation = reserve_body(reply.body.size());
    if (!answer_reservation) reply = error_reply(503, "The server is busy, try again later");

    http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
    if (reply.content_type.empty()) {
      response.set(http::field::content_type, kJsonType);
    } else {
      // A page for a browser (the calendar connection's end): nothing runs in it, and the
      // address it was opened with (which may hold an authorisation code) goes nowhere.
      response.set(http::field::content_type, reply.content_type);
      response.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
      response.set("Referrer-Policy", "no-referrer");
      response.set(http::field::cache_control, "no-store");
    }
    response.keep_alive(keep_alive);
    response.body() = std::move(reply.body);
    response.prepare_payload();
    if (head) response.body().clear();  // Content-Length stays that of the GET answer
    deadline.start(limits.write_timeout);
    co_await http::async_write(socket, response, asio::redirect_error(kAwait, ec));
    if (ec || !keep_alive) co_return;
  }
}

asio::awaitable<void> HttpServer::State::refuse(tcp::socket& socket, Deadline& deadline, unsigned version, Reply reply,
                                                std::uint64_t drain_bytes) {
  struct Count {
    std::atomic<std::size_t>& n;
    ~Count() { --n; }
  };
  const std::size_t under_way = ++refusing;
  const Count count{refusing};
  error_code ec;
  if (under_way <= kMaxRefusing) {
    deadline.start(kRefusalTime);
    http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
    response.set(http::field::content_type, kJsonType);
    response.keep_alive(false);
    response.body() = std::move(reply.body);
    response.prepare_payload();
    co_await http::async_write(socket, response, asio::redirect_error(kAwait, ec));
    if (!ec) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      // Read what the client still sends, so that closing does not reset the connection
      // before it has read the answer.
      std::array<char, 16 * 1024> sink;
      std::uint64_t drained = 0;
      while (!ec && drained <= drain_bytes) {
        drained += co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(kAwait, ec));
      }
    }
  }
  socket.close(ec);
}

HttpServer::HttpServer(const Router& router, HttpLimits limits, std::size_t workers)
    : state_(std::make_unique<State>(router, std::move(limits), workers)) {}

HttpServer::~HttpServer() = default;

int HttpServer::listen(const std::string& host, int port) {
  tcp::resolver resolver(state_->io);
  error_code ec;
  const auto results =
      resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) throw std::runtime_error("cannot resolve " + host + ": " + ec.message());
  const tcp::endpoint endpoint = results.begin()->endpoint();
  tcp::acceptor acceptor(state_->io);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error(ec.message());
  const int bound = acceptor.local_endpoint().port();
  state_->acceptors.push_back(std::move(acceptor));
  return bound;
}

void HttpServer::run() {
  State& s = *state_;
  s.signals.async_wait([&s](const error_code& ec, int) {
    if (ec) return;
    for (auto& acceptor : s.acceptors) {
      error_code ignored;
      acceptor.close(ignored);
    }
    s.io.stop();
  });
  for (auto& acceptor : s.acceptors) asio::co_spawn(s.io, s.accept_loop(acceptor), asio::detached);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < io_thread_count(); ++i) threads.emplace_back([&s] { s.io.run(); });
  s.io.run();
  for (auto& thread : threads) thread.join();
  // Handlers under way finish (a push commits or rolls back as a whole); their answers are
  // not sent.
  s.pool.join();
}

bool is_loopback_host(const std::string& host) {
  asio::io_context io;
  tcp::resolver resolver(io);
  error_code ec;
  const auto results = resolver.resolve(host, "0", ec);
  if (ec || results.empty()) throw std::runtime_error("cannot resolve " + host + ": " + ec.message());
  return std::all_of(results.begin(), results.end(),
                     [](const auto& entry) { return unmapped(entry.endpoint().address()).is_loopback(); });
}

}  // namespace wendrix::server
