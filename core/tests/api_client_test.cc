// The server client against a real HTTP endpoint on 127.0.0.1 run by the test:
// URL joining, the server address rule, headers, the status and body rules,
// the time-out that stops once the response head has arrived, transport
// failures and `fetch_me`.
#include "core/api_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http_transport.h"
#include "core/tests/raw_http_endpoint.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One request as the endpoint received it, copied out under the endpoint's mutex so a test can
// inspect it after the server thread has moved on.
struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;
};

// An HTTP server on a free loopback port, answering every request with the
// handler given; it records what it saw. Handlers may block on the gate, which
// opens when the test says so or when the endpoint shuts down.
class LocalEndpoint {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Each request is appended to `seen_` under the lock before the handler runs, so it is recorded
  // even while the handler is still blocked on the gate.
  explicit LocalEndpoint(Handler handler) : handler_(std::move(handler)) {
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.target, req.headers, req.body});
      }
      handler_(req, res);
    };
    // One catch-all route per method sends every path the client builds to the same handler.
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Put(".*", route);
    server_.Delete(".*", route);
    // One request per connection, so the server closes each connection after its response.
    server_.set_keep_alive_max_count(1);
    // Binding before listening yields the port at once, so `url()` is usable as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Polls for up to 500 × 10 ms = 5 s until the listening thread is running; after that the
    // constructor returns anyway.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(10ms);
  }
  // The gate opens first so that handlers blocked in `wait_gate` return. `stop()` and the join can
  // then finish without waiting out a handler's full bound.
  ~LocalEndpoint() {
    open_gate();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy, so the caller can read it while the server thread keeps appending.
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    gate_.notify_all();
  }
  // Bounded, so that a client that never gives up cannot hang the test.
  void wait_gate(std::chrono::milliseconds bound) {
    // The predicate makes a gate opened earlier return at once and ignores spurious wake-ups. If
    // the gate stays shut, the wait ends after `bound`.
    std::unique_lock lock(mutex_);
    gate_.wait_for(lock, bound, [this] { return gate_open_; });
  }

 private:
  Handler handler_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mutex_;
  std::condition_variable gate_;
  bool gate_open_ = false;
  std::vector<SeenRequest> seen_;
};

// Drives one coroutine to completion on a fresh io_context on the calling thread. `use_future`
// carries either the value or the exception, so `get()` rethrows whatever the client threw, and
// `failure_of` can catch it.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return result.get();
}

// Empty string when the header is absent, so tests compare values without checking presence first;
// with repeated names, `find` yields one of them.
std::string header(const httplib::Headers& headers, const std::string& name) {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Status defaults to 200; the body is the serialized JSON with its content type set.
void answer_json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The message of the exception of type E that `fn` throws, or a marker.
template <class E, class Fn>
std::string failure_of(Fn fn) {
  // There are three outcomes: E's message, any other `std::exception` marked as unexpected, or "no
  // exception". A wrong outcome then shows up as a mismatched string rather than an aborted test.
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected exception: ") + e.what();
  }
  return "no exception";
}

TEST(ApiClient, BaseUrlWithTrailingSlashJoinsPathWithOneSlash) {
  LocalEndpoint endpoint([](const httplib::Request&, httplib::Response& res) { answer_json(res, {{"ok", true}}); });
  for (const std::string& base : {endpoint.url() + "/", endpoint.url()}) {
    SCOPED_TRACE(base);
    ApiClient api(base);
    EXPECT_EQ(api.base_url(), endpoint.url());
    std::string path = "/api/auth/me/";
    // The path is moved into the call, so each iteration builds a fresh string.
    EXPECT_EQ(run(api.api_request(std::move(path), ApiOptions::get())), (json{{"ok", true}}));
    ASSERT_FALSE(endpoint.seen().empty());
    EXPECT_EQ(endpoint.seen().back().target, "/api/auth/me/");
  }
}

// Exactly one trailing slash is dropped: "…:9//" keeps one. Port 9 is never contacted, since only
// the setting is read.
TEST(ApiClient, ServerUrlSettingLosesOneTrailingSlash) {
  const struct {
    const char* setting;
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:9/", "http://127.0.0.1:9"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://127.0.0.1:9//", "http://127.0.0.1:9/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    ::setenv("WENDRIX_SERVER_URL", c.setting, 1);
    // Overwrite is on, so each case replaces the previous value; the unset after the loop keeps it
    // from later tests.
    EXPECT_EQ(server_base_url(), c.url);
  }
  ::unsetenv("WENDRIX_SERVER_URL");
}

// https is allowed to any host. Plain http is allowed only when the real host is a loopback name
// or address, checked after the userinfo and before any path or fragment. Schemes other than http
// and https, and addresses that do not parse, are "not valid".
TEST(ApiClient, ServerAddressIsHttpsOrPlainHttpToThisComputer) {
  enum Verdict { kAllowed, kNotSecure, kNotValid };
  const struct {
    const char* url;
    Verdict verdict;
  } cases[] = {
      {"https://sync.example.com", kAllowed},
      {"https://sync.example.com:8443/wendrix", kAllowed},
      {"HTTPS://Sync.Example.com", kAllowed},
      {"https://10.0.0.5", kAllowed},
      {"http://127.0.0.1:8787", kAllowed},
      {"http://127.255.255.254", kAllowed},
      {"http://127.1:8787", kAllowed},  // libcurl connects to 127.0.0.1
      {"http://localhost:8787", kAllowed},
      {"HTTP://LocalHost", kAllowed},
      {"http://[::1]:8787", kAllowed},
      {"http://user:pw@127.0.0.1:8787", kAllowed},
      {"http://sync.example.com", kNotSecure},
      {"http://10.0.0.5:8787", kNotSecure},
      {"http://192.168.1.20", kNotSecure},
      {"http://128.0.0.1", kNotSecure},
      {"http://0.0.0.0:8787", kNotSecure},
      {"http://[::2]", kNotSecure},
      {"http://[::ffff:127.0.0.1]", kNotSecure},
      {"http://127.0.0.1.example.com", kNotSecure},
      {"http://localhost.example.com", kNotSecure},
      {"http://127.0.0.1@sync.example.com", kNotSecure},  // the host is after the "@"
      {"http://sync.example.com#@127.0.0.1", kNotSecure},
      {"http://sync.example.com/127.0.0.1", kNotSecure},
      {"", kNotValid},
      {"sync.example.com", kNotValid},
      {"ftp://127.0.0.1", kNotValid},
      {"file:///tmp/wendrix", kNotValid},
      {"ws://localhost:8787", kNotValid},
      {"https://", kNotValid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto problem = server_address_problem(c.url);
    // Both messages quote the address exactly as given.
    const std::string quoted = std::string("Server address \"") + c.url + "\"";
    switch (c.verdict) {
      case kAllowed:
        // The streamed `*problem` is evaluated only when the expectation fails, that is, when a
        // problem is present.
        EXPECT_FALSE(problem) << *problem;
        break;
      case kNotSecure:
        // With `value_or("")`, an address that was wrongly allowed fails as a mismatch with the
        // empty string instead of throwing.
        EXPECT_EQ(problem.value_or(""),
                  quoted + " is not secure: use https:// (plain http:// only reaches localhost, 127.0.0.0/8 and "
                           "[::1]); set it with WENDRIX_SERVER_URL");
        break;
      case kNotValid:
        EXPECT_EQ(problem.value_or(""), quoted + " is not valid: use an https:// address; set it with "
                                                 "WENDRIX_SERVER_URL");
        break;
    }
  }
}

// 0.0.0.0 reaches this computer on Linux but is not a loopback address: the
// refusal must come before anything is sent, while localhost keeps working.
TEST(ApiClient, RefusedServerAddressFailsEveryCallBeforeSending) {
  LocalEndpoint endpoint([](const httplib::Request&, httplib::Response& res) { answer_json(res, {{"ok", true}}); });
  const std::string port = std::to_string(endpoint.port());
  // The trailing slash given here is absent from the quoted address in `expected`, so the slash is
  // dropped before the address is checked and quoted.
  ApiClient refused("http://0.0.0.0:" + port + "/");
  const std::string expected = "Server address \"http://0.0.0.0:" + port +
                               "\" is not secure: use https:// (plain http:// only reaches localhost, 127.0.0.0/8 "
                               "and [::1]); set it with WENDRIX_SERVER_URL";
  // All three entry points throw `TransportError` with the same message.
  EXPECT_EQ(failure_of<TransportError>([&] { run(refused.request_code("a@example.com")); }), expected);
  EXPECT_EQ(failure_of<TransportError>([&] { run(refused.fetch_me({{"token", "t"}})); }), expected);
  EXPECT_EQ(failure_of<TransportError>([&] {
              std::string path = "/api/sync/";
              run(refused.api_request(std::move(path), ApiOptions::with_body("POST", R"({"records":[]})"), "t"));
            }),
            expected);
  // Nothing reached the server, so the refusal happened before any connection.
  EXPECT_TRUE(endpoint.seen().empty());

  // The same port through localhost works, so the refusal rests on the host, not the port.
  ApiClient local("http://localhost:" + port);
  std::string path = "/api/auth/me/";
  EXPECT_EQ(run(local.api_request(std::move(path), ApiOptions::get())), (json{{"ok", true}}));
}

TEST(ApiClient, SendsJsonContentTypeAlwaysAndTokenOnlyWhenGiven) {
  LocalEndpoint endpoint([](const httplib::Request&, httplib::Response& res) { answer_json(res, json::object()); });
  ApiClient api(endpoint.url());
  const struct {
    const char* method;
    std::optional<std::string> body;
    std::optional<std::string> token;
  } cases[] = {
      {"GET", std::nullopt, std::nullopt},
      {"GET", std::nullopt, "t-123"},
      {"POST", R"({"email":"a@example.com"})", std::nullopt},
      {"POST", R"({"records":[]})", "t-456"},
      {"DELETE", std::nullopt, "t-789"},
  };
  // The cases cover GET with and without a token, POST with a body with and without a token, and
  // DELETE with a token but no body.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " token=" + c.token.value_or("(none)"));
    ApiOptions options;
    options.method = c.method;
    options.body = c.body;
    std::string path = "/api/probe/";
    run(api.api_request(std::move(path), options, c.token));
    // `back()` is the request just made, because each `run` completes before the next call.
    const auto seen = endpoint.seen().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body.value_or(""));
    // Content-Type appears exactly once, even on a GET with no body.
    EXPECT_EQ(seen.headers.count("Content-Type"), 1u);
    EXPECT_EQ(header(seen.headers, "Content-Type"), "application/json");
    if (c.token) {
      // The token is sent with the "Token " scheme, and no Authorization header is sent when none
      // is given.
      EXPECT_EQ(header(seen.headers, "Authorization"), "Token " + *c.token);
    } else {
      EXPECT_EQ(seen.headers.count("Authorization"), 0u);
    }
  }
}

// A non-2xx status throws `ApiError`. Its message is the JSON "detail" only when that is a
// non-empty string, and otherwise "Request failed: <status>". A 2xx body parses as JSON, and an
// empty or unparsable body gives an empty object.
TEST(ApiClient, StatusAndBodyDecideTheResultOrTheError) {
  const struct {
    const char* name;
    int status;
    const char* content_type;
    std::string body;
    std::optional<std::string> error;  // else `result`
    json result;
  } cases[] = {
      {"401 with detail", 401, "application/json", R"({"detail":"Invalid token."})", "Invalid token.", {}},
      {"502 with HTML", 502, "text/html", "<html><body>Bad Gateway</body></html>", "Request failed: 502", {}},
      {"400 with empty detail", 400, "application/json", R"({"detail":""})", "Request failed: 400", {}},
      {"403 with detail not text", 403, "application/json", R"({"detail":["no"]})", "Request failed: 403", {}},
      {"500 with empty body", 500, "text/plain", "", "Request failed: 500", {}},
      {"200 with empty body", 200, "application/json", "", std::nullopt, json::object()},
      {"200 with non-JSON", 200, "text/html", "<p>hello</p>", std::nullopt, json::object()},
      {"200 with cut-off JSON", 200, "application/json", R"({"a":)", std::nullopt, json::object()},
      {"201 with JSON", 201, "application/json", R"({"a":[1,"x"]})", std::nullopt, {{"a", {1, "x"}}}},
      {"204 no content", 204, "application/json", "", std::nullopt, json::object()},
  };
  // The case index travels in the query string, so one endpoint serves the whole table. An empty
  // body leaves the content unset, so the 204 and 500 cases send none.
  LocalEndpoint endpoint([&cases](const httplib::Request& req, httplib::Response& res) {
    const auto& c = cases[std::stoul(req.get_param_value("case"))];
    res.status = c.status;
    if (!c.body.empty()) res.set_content(c.body, c.content_type);
  });
  ApiClient api(endpoint.url());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // The query is part of the path, and the client sends it as given.
    std::string path = "/api/probe/?case=" + std::to_string(i);
    if (c.error) {
      try {
        run(api.api_request(std::move(path), ApiOptions::get()));
        // `ADD_FAILURE` records the miss and lets the loop go on to the other cases.
        ADD_FAILURE() << "no error";
      } catch (const ApiError& e) {
        EXPECT_EQ(std::string(e.what()), *c.error);
        // The HTTP status travels with the error, not just in the message.
        EXPECT_EQ(e.status(), c.status);
      }
    } else {
      EXPECT_EQ(run(api.api_request(std::move(path), ApiOptions::get())), c.result);
    }
  }
}

TEST(ApiClient, EndpointThatNeverAnswersFailsAfterTheTimeOut) {
  // The handler needs the endpoint, which does not exist while its own constructor argument is
  // built; `self` is set before the client sends anything.
  LocalEndpoint* self = nullptr;
  LocalEndpoint endpoint([&self](const httplib::Request&, httplib::Response& res) {
    self->wait_gate(10s);  // answers only at shut-down, or after 10 s should the client never give up
    answer_json(res, {{"late", true}});
  });
  self = &endpoint;
  ApiClient api(endpoint.url());
  const auto message = failure_of<TransportError>([&] {
    std::string path = "/api/sync/";
    // A 300 ms time-out and a token; the handler would hold the answer for far longer.
    run(api.api_request(std::move(path), ApiOptions::get(), "t", 300ms));
  });
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
}

// A "100 Continue" interim head is not the response head: the time-out keeps
// running until the final head arrives, and only then does the stall limit
// take over. The endpoint really sends one (unasked, as a server may) and then
// stalls, before or after the final head. Taking the interim head for the
// response head would leave the first case to the stall limit, which it sets
// far beyond the endpoint's own bound.
TEST(ApiClient, InterimContinueHeadDoesNotStopTheTimeOut) {
  // The first case sets the stall limit to 60 s, so only the 300 ms time-out can end it within the
  // endpoint's 10 s bound. The second promises 20 body bytes but sends only the 11 of
  // `{"records":`, so the 500 ms stall limit ends it.
  const struct {
    const char* name;
    std::string after_interim;  // sent after the interim head, then nothing more
    std::chrono::milliseconds stall;
    std::string expected;
  } cases[] = {
      {"no final head", "", 60s, "Request timed out after 300 ms"},
      {"final head, then the body stops",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n{\"records\":", 500ms,
       "Request stalled: nothing received for 500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These are atomics because the endpoint thread writes them while the test thread reads them.
    std::atomic<bool> interim_sent{false};
    std::atomic<bool> client_gave_up{false};
    // A raw endpoint sends the interim head unasked. It then waits up to 10 s for the client to
    // close the connection and records whether it did.
    testing::RawHttpEndpoint endpoint([&](testing::RawHttpEndpoint::Connection& connection) {
      interim_sent = connection.send("HTTP/1.1 100 Continue\r\n\r\n") && connection.send(c.after_interim);
      client_gave_up = connection.wait_for_close(10s);
    });
    TransferLimits limits;
    limits.stall = c.stall;
    ApiClient api(endpoint.url(), limits);
    const auto message = failure_of<TransportError>([&] {
      std::string path = "/api/sync/";
      run(api.api_request(std::move(path), ApiOptions::with_body("POST", R"({"records":[]})"), "t", 300ms));
    });
    EXPECT_EQ(message, c.expected);
    // The client's failure can return before the endpoint thread notices the close, so the test
    // polls for up to 5 s.
    for (int i = 0; i < 500 && !client_gave_up; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(interim_sent);
    EXPECT_TRUE(client_gave_up);
  }
}

// Five pieces 300 ms apart take about 1.5 s against a 200 ms time-out. Success shows the time-out
// ends with the head, and that gaps of 300 ms stay within the client's stall limit.
TEST(ApiClient, BodyTricklingInAfterTheHeadStillSucceeds) {
  LocalEndpoint endpoint([](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // The head goes out at once; the body arrives in pieces over about 1.5 s,
    // long after the 200 ms time-out.
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      for (const std::string_view piece : {R"({"items":)", "[1,", "2,", "3]", "}"}) {
        sink.write(piece.data(), piece.size());
        std::this_thread::sleep_for(300ms);
      }
      // `done()` ends the chunked stream, and returning true tells the library the provider
      // succeeded.
      sink.done();
      return true;
    });
  });
  ApiClient api(endpoint.url());
  std::string path = "/api/slow/";
  EXPECT_EQ(run(api.api_request(std::move(path), ApiOptions::get(), std::nullopt, 200ms)),
            (json{{"items", {1, 2, 3}}}));
}

TEST(ApiClient, RefusedConnectionFailsWithTransportError) {
  // This is the port of an endpoint already destroyed, so nothing listens there any more; the 2000
  // ms bound keeps the call short.
  int port = 0;
  {
    LocalEndpoint gone([](const httplib::Request&, httplib::Response&) {});
    port = gone.port();
  }
  ApiClient api("http://127.0.0.1:" + std::to_string(port));
  const auto message = failure_of<TransportError>([&] {
    std::string path = "/api/auth/me/";
    run(api.api_request(std::move(path), ApiOptions::get(), "t", 2000ms));
  });
  // Only the "Network error" part of the message is checked.
  EXPECT_NE(message.find("Network error"), std::string::npos) << message;
}

TEST(ApiClient, FetchMeKeepsTheOldTokenAndTakesEveryAnsweredField) {
  // The result starts from the old token alone, and every answered field then overrides it. In
  // case 1, {"user", "vault_key"} plus the old token gives all three, while the old "vault_key"
  // and "stale" are dropped.
  const struct {
    const char* name;
    json answer;
    json expected;
  } cases[] = {
      {"answer without token",
       {{"user", {{"id", 7}}}, {"vault_key", "k-new"}},
       {{"token", "t-old"}, {"user", {{"id", 7}}}, {"vault_key", "k-new"}}},
      {"answer wins over the old token",
       {{"token", "t-new"}, {"user", {{"id", 8}}}},
       {{"token", "t-new"}, {"user", {{"id", 8}}}}},
      {"empty answer", json::object(), {{"token", "t-old"}}},
  };
  // The loop and the handler share `current`; the loop does not advance until `run` has returned
  // the answer for it.
  std::size_t current = 0;
  LocalEndpoint endpoint(
      [&](const httplib::Request&, httplib::Response& res) { answer_json(res, cases[current].answer); });
  ApiClient api(endpoint.url());
  for (current = 0; current < std::size(cases); ++current) {
    SCOPED_TRACE(cases[current].name);
    // Fields of the old session other than the token are not carried over.
    const json old = {{"token", "t-old"}, {"vault_key", "k-old"}, {"stale", true}};
    EXPECT_EQ(run(api.fetch_me(old)), cases[current].expected);
    const auto seen = endpoint.seen().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api/auth/me/");
    // The request always carries the old token, even when the answer brings a new one.
    EXPECT_EQ(header(seen.headers, "Authorization"), "Token t-old");
  }
}

TEST(ApiClient, FetchMeFailsWithTheServersDetail) {
  LocalEndpoint endpoint([](const httplib::Request&, httplib::Response& res) {
    answer_json(res, {{"detail", "Invalid token."}}, 401);
  });
  ApiClient api(endpoint.url());
  // The 401's detail reaches the caller as the `ApiError` message.
  EXPECT_EQ(failure_of<ApiError>([&] { run(api.fetch_me({{"token", "t"}})); }), "Invalid token.");
}

TEST(ApiClient, CodeRequestsPostTheirFieldsWithoutToken) {
  LocalEndpoint endpoint([](const httplib::Request& req, httplib::Response& res) {
    // Echoing the path lets the second call prove where `verify_code` posted.
    answer_json(res, {{"echo", req.path}, {"debug_code", "123456"}});
  });
  ApiClient api(endpoint.url());
  EXPECT_EQ(run(api.request_code("a@example.com")).value("debug_code", ""), "123456");
  EXPECT_EQ(run(api.verify_code("a@example.com", "654321")).value("echo", ""), "/api/auth/verify-code/");
  const auto seen = endpoint.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/auth/request-code/");
  // Each body holds only its own fields.
  EXPECT_EQ(json::parse(seen[0].body), (json{{"email", "a@example.com"}}));
  EXPECT_EQ(json::parse(seen[1].body), (json{{"email", "a@example.com"}, {"code", "654321"}}));
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    // Neither call sends a token.
    EXPECT_EQ(s.headers.count("Authorization"), 0u);
  }
}

}  // namespace
}  // namespace wendrix
