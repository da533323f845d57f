// Black-box tests of the HTTP layer's guards against slow, idle, oversized and hostile
// clients, with real sockets against the real wendrix-server on loopback.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "http_client.h"
#include "raw_client.h"
#include "server_process.h"
#include "test_support.h"

namespace wendrix::server::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Long enough never to be reached by a server that answers; short enough to end a test that
// would otherwise hang on a server that does not.
constexpr auto kAnswerWait = 5s;

// Fixture giving each test its own temporary directory; a server started here stops when its
// ServerProcess is destroyed, because that destructor calls stop().
class ServerHttpGuardsTest : public ::testing::Test {
 protected:
  // Runs the server in development mode on server.db in this test's directory, with any extra
  // flags after the defaults. A later start in the same test reopens the same file. A port of 0
  // means the listening line never appeared, so the failure prints the server's standard error.
  std::unique_ptr<ServerProcess> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--dev", "--db", dir_.file("server.db")};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<ServerProcess>(args);
    EXPECT_NE(server->port(), 0) << "server did not start: " << server->stderr_text();
    return server;
  }

  // A connection that has had one answer, so the server surely counts it.
  static std::unique_ptr<RawClient> open_connection(int port, const std::string& source) {
    // The returned client keeps its socket open for as long as the pointer lives, so it holds one
    // place under any per-address or total connection cap.
    auto c = std::make_unique<RawClient>(port, source);
    EXPECT_TRUE(c->send(raw_request("GET", "/api/health/")));
    EXPECT_EQ(c->read_answer(kAnswerWait).status, 200) << source;
    return c;
  }

  // One-shot health request from a chosen source address. The client closes when it leaves scope,
  // so it never keeps a place. The status stays 0 if nothing arrives within kAnswerWait.
  static RawAnswer health_from(int port, const std::string& source) {
    RawClient c(port, source);
    c.send(raw_request("GET", "/api/health/"));
    return c.read_answer(kAnswerWait);
  }

  // Holds server.db and its side files for the whole test.
  TempDir dir_;
};

TEST_F(ServerHttpGuardsTest, SlowClientsDoNotHoldUpOthers) {
  auto server = start();
  // Forty clients each keep a header open by sending one byte every 300 ms, more than the
  // server has threads.
  std::vector<std::unique_ptr<RawClient>> slow;
  // Each slow client uses its own loopback source address, so a per-address cap cannot be what
  // stops them. Each leaves an unfinished header line open.
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawClient>(server->port(), "127.0.0." + std::to_string(10 + i)));
    ASSERT_TRUE(slow.back()->send("GET /api/health/ HTTP/1.1\r\nX-Slow: "));
  }
  std::atomic<bool> done{false};
  // Feeds every slow client one byte per round until done is set, so none of them looks stalled.
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->send("x");
      std::this_thread::sleep_for(300ms);
    }
  });
  // Gives every slow connection time to be accepted and fed before the probe.
  std::this_thread::sleep_for(500ms);
  // The probe uses yet another address, so only thread starvation could keep it from being
  // answered.
  const RawAnswer answer = health_from(server->port(), "127.0.0.2");
  // The thread holds references to the slow clients, so it must be stopped and joined before they
  // are destroyed at the end of scope.
  done = true;
  trickle.join();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, json::parse(R"({"status":"ok"})"));
}

TEST_F(ServerHttpGuardsTest, SlowHeadersSlowBodiesAndIdleConnectionsAreEnded) {
  // All three time-outs are 1, so each phase below ends well inside kAnswerWait.
  auto server = start({"--header-timeout", "1", "--body-timeout", "1", "--idle-timeout", "1"});
  const int port = server->port();

  // A header trickled one byte at a time never completes: 408 once the header time is up,
  // although bytes keep coming.
  RawClient trickling(port);
  ASSERT_TRUE(trickling.send("GET /api/health/ HTTP/1.1\r\n"));
  RawAnswer trickled;
  // At most 100 rounds of one byte each, followed by a 100 ms read, which comes to about 10 s of
  // trickling. That is far past the header time-out, and the loop stops at the first answer.
  for (int i = 0; i < 100 && trickled.status == 0; ++i) {
    trickling.send("X");
    trickled = trickling.read_answer(100ms);
  }
  EXPECT_EQ(trickled.status, 408);
  EXPECT_EQ(trickled.detail(), "Request header not received in time");
  EXPECT_TRUE(trickling.closed_within(kAnswerWait));

  // A body that stops half-way.
  RawClient stalled(port);
  // The header completes, but only 8 of the announced 100 body bytes follow. The body time-out
  // therefore applies, not the header one.
  ASSERT_TRUE(
      stalled.send(raw_request("POST", "/api/auth/request-code/", "", "Content-Length: 100\r\n") + "{\"email\""));
  const RawAnswer body_late = stalled.read_answer(kAnswerWait);
  EXPECT_EQ(body_late.status, 408);
  EXPECT_EQ(body_late.detail(), "Request body not received in time");

  // A kept-alive connection with nothing more to ask, and one that never asks anything, are
  // closed without an answer.
  RawClient idle(port);
  ASSERT_TRUE(idle.send(raw_request("GET", "/api/health/")));
  ASSERT_EQ(idle.read_answer(kAnswerWait).status, 200);
  // Records the size after the 200, so the next check proves the idle close added no bytes.
  const std::size_t answered = idle.received().size();
  EXPECT_TRUE(idle.closed_within(kAnswerWait));
  EXPECT_EQ(idle.received().size(), answered);
  // This client never sends anything, so it must be dropped by a time-out with nothing written
  // back.
  RawClient silent(port);
  EXPECT_TRUE(silent.closed_within(kAnswerWait));
  EXPECT_EQ(silent.received(), "");
  // An exit status of 0 shows the process survived every guard above and shut down normally.
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerHttpGuardsTest, BodiesOverTheRoutesLimitAreRefusedFromTheHeaderAlone) {
  // The general body limit is 1 MiB. The expected details below show that sign-in and unknown
  // paths keep a 16 KiB limit regardless of it.
  auto server = start({"--max-body-bytes", "1048576"});
  HttpClient http(server->port());
  // The token lets the push case pass authentication and reach the size check.
  const std::string token = sign_in(http, "limits@example.com").value("token", "");
  struct Case {
    const char* what;
    std::string request;  // never followed by the body it announces
    int status;
    const char* detail;
  };
  // 16385 is one byte over 16 KiB (16384), and 1048577 is one byte over 1 MiB. The last case shows
  // the push route checks the token before the size, so it answers 401 even for a large length.
  const Case cases[] = {
      {"sign-in call", raw_request("POST", "/api/auth/request-code/", "", "Content-Length: 1073741824\r\n"), 413,
       "Request body too large (limit 16 KiB)"},
      {"sign-in call just over", raw_request("POST", "/api/auth/verify-code/", "", "Content-Length: 16385\r\n"), 413,
       "Request body too large (limit 16 KiB)"},
      {"sign-in call waiting for 100-continue",
       raw_request("POST", "/api/auth/request-code/", "", "Content-Length: 20000\r\nExpect: 100-continue\r\n"), 413,
       "Request body too large (limit 16 KiB)"},
      {"push over the push limit",
       raw_request("POST", "/api/sync/", "", "Content-Length: 1048577\r\nAuthorization: Token " + token + "\r\n"), 413,
       "Request body too large (limit 1 MiB)"},
      {"unknown path", raw_request("POST", "/api/nowhere/", "", "Content-Length: 1000000\r\n"), 413,
       "Request body too large (limit 16 KiB)"},
      {"large push without a valid token",
       raw_request("POST", "/api/sync/", "", "Content-Length: 1000000\r\nAuthorization: Token nope\r\n"), 401,
       "Invalid token."},
  };
  // Each case gets a fresh connection. The check for "100 Continue" shows the server refused from
  // the header alone and never invited the body.
  for (const Case& c : cases) {
    RawClient client(server->port());
    ASSERT_TRUE(client.send(c.request)) << c.what;
    const RawAnswer answer = client.read_answer(kAnswerWait);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.detail(), c.detail) << c.what;
    EXPECT_EQ(client.received().find("100 Continue"), std::string::npos) << c.what;
  }

  // A chunked body has no length up front: it is cut off when it passes the limit.
  RawClient chunked(server->port());
  ASSERT_TRUE(chunked.send(raw_request("POST", "/api/auth/request-code/", "", "Transfer-Encoding: chunked\r\n")));
  // Three chunks of 0x2000 = 8192 bytes each. After two chunks the total is 16384, exactly the
  // limit; the third brings it to 24576, past it.
  const std::string chunk(8192, ' ');
  for (int i = 0; i < 3; ++i) chunked.send("2000\r\n" + chunk + "\r\n");
  const RawAnswer cut = chunked.read_answer(kAnswerWait);
  EXPECT_EQ(cut.status, 413);
  EXPECT_EQ(cut.detail(), "Request body too large (limit 16 KiB)");

  // A client that sends its whole body anyway still reads the answer; a body within the
  // limit is taken.
  const Answer sent_anyway =
      http.call("POST", "/api/auth/request-code/", json{{"email", std::string(17000, 'a') + "@b.co"}}.dump());
  EXPECT_EQ(sent_anyway.status, 413);
  EXPECT_EQ(sent_anyway.detail(), "Request body too large (limit 16 KiB)");
  // A small body afterwards is still accepted, so the refusal left the server working.
  EXPECT_EQ(http.post("/api/auth/request-code/", {{"email", "ok@example.com"}}).status, 200);
}

TEST_F(ServerHttpGuardsTest, AnOversizedHeaderIsRefused) {
  auto server = start();
  RawClient client(server->port());
  // A 20000-byte header value is enough to exceed the server's header limit here.
  ASSERT_TRUE(client.send(raw_request("GET", "/api/health/", "", "X-Padding: " + std::string(20000, 'p') + "\r\n")));
  const RawAnswer answer = client.read_answer(kAnswerWait);
  EXPECT_EQ(answer.status, 431);
  EXPECT_EQ(answer.detail(), "Request header too large");
}

TEST_F(ServerHttpGuardsTest, ConnectionsAreCappedPerAddress) {
  auto server = start({"--max-connections-per-address", "2"});
  const int port = server->port();
  // Two held connections from the same address fill the per-address cap of 2.
  auto first = open_connection(port, "127.0.0.1");
  auto second = open_connection(port, "127.0.0.1");

  // The third connection from that address gets an explicit 429 rather than being silently
  // dropped.
  const RawAnswer third = health_from(port, "127.0.0.1");
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(third.detail(), "Too many connections from your address");
  EXPECT_EQ(health_from(port, "127.0.0.2").status, 200) << "other addresses are not affected";

  // A place freed is a place taken again.
  first->close();
  RawAnswer again;
  for (int i = 0; i < 50 && again.status != 200; ++i) {
    std::this_thread::sleep_for(20ms);
    again = health_from(port, "127.0.0.1");
  }
  EXPECT_EQ(again.status, 200);
}

TEST_F(ServerHttpGuardsTest, ConnectionsAreCappedInAll) {
  // The cap here counts connections from all addresses. Every client uses a different address, so
  // only this total cap can refuse the third, and it answers 503 instead of 429.
  auto server = start({"--max-connections", "2"});
  const int port = server->port();
  auto first = open_connection(port, "127.0.0.3");
  auto second = open_connection(port, "127.0.0.4");
  const RawAnswer busy = health_from(port, "127.0.0.5");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.detail(), "The server is busy, try again later");
}

TEST_F(ServerHttpGuardsTest, OnlyATrustedProxyNamesTheClientAddress) {
  // A request held open by a body that does not come keeps its client's place; "100 Continue"
  // says the server has counted it.
  const auto hold = [](int port, const std::string& source, const std::string& forwarded) {
    // Announces 50 body bytes with Expect: 100-continue and never sends them, so the request stays
    // parked at the body stage and keeps its place.
    auto c = std::make_unique<RawClient>(port, source);
    c->send(raw_request("POST", "/api/auth/request-code/", "",
                        "Content-Length: 50\r\nExpect: 100-continue\r\nX-Forwarded-For: " + forwarded + "\r\n"));
    // The interim 100 is the server's sign that it has already counted this request against its
    // client address.
    EXPECT_EQ(c->read_answer(kAnswerWait).status, 100);
    return c;
  };
  // One-shot health request carrying the given forwarded header.
  const auto ask = [](int port, const std::string& source, const std::string& forwarded) {
    RawClient c(port, source);
    c.send(raw_request("GET", "/api/health/", "", "X-Forwarded-For: " + forwarded + "\r\n"));
    return c.read_answer(kAnswerWait);
  };
  {
    // The trusted proxy is the same loopback peer every client uses here, so the forwarded header
    // decides which client each connection counts as.
    auto server = start({"--max-connections-per-address", "1", "--trusted-proxy", "127.0.0.1"});
    const int port = server->port();
    // The held request names two forwarded entries; the assertions below treat the last one as the
    // client.
    auto held = hold(port, "127.0.0.1", "198.51.100.1, 203.0.113.7");
    const RawAnswer same = ask(port, "127.0.0.1", "203.0.113.7");
    EXPECT_EQ(same.status, 429) << "the last forwarded address is the client";
    EXPECT_EQ(same.detail(), "Too many connections from your address");
    EXPECT_EQ(ask(port, "127.0.0.1", "203.0.113.8").status, 200) << "another client behind the proxy";
    // Here the held client's address is the first entry and a new address is last, and the request
    // passes, so earlier entries are ignored.
    EXPECT_EQ(ask(port, "127.0.0.1", "203.0.113.7, 203.0.113.9").status, 200) << "only the last entry counts";
  }
  {
    // Not trusted (the default): the header is ignored, the peer address counts.
    auto server = start({"--max-connections-per-address", "1"});
    const int port = server->port();
    auto held = hold(port, "127.0.0.1", "203.0.113.7");
    // Without trust, the shared peer address fills the single place whatever the header says. A
    // different peer naming the held client's forwarded address still passes.
    EXPECT_EQ(ask(port, "127.0.0.1", "203.0.113.8").status, 429);
    EXPECT_EQ(ask(port, "127.0.0.2", "203.0.113.7").status, 200);
  }
}

TEST_F(ServerHttpGuardsTest, BodiesBeyondTheMemoryBudgetAreRefusedAsBusy) {
  // Each body alone is allowed (900000 and 200000 are both under 1000000), but together 1100000
  // exceeds the 1 MiB budget of 1048576.
  auto server = start({"--body-memory-mib", "1", "--max-body-bytes", "1000000"});
  HttpClient http(server->port());
  const std::string token = sign_in(http, "budget@example.com").value("token", "");
  const std::string auth = "Authorization: Token " + token + "\r\n";
  RawClient holding(server->port(), "127.0.0.2");
  // "100 Continue" comes once the server has taken the body's share.
  ASSERT_TRUE(holding.send(
      raw_request("POST", "/api/sync/", "", "Content-Length: 900000\r\nExpect: 100-continue\r\n" + auth)));
  // The answer arrives while only part of the body has been sent, so the 900000-byte share stays
  // reserved for the rest of the test.
  ASSERT_EQ(holding.read_answer(kAnswerWait).status, 100);
  ASSERT_TRUE(holding.send("{\"records\":"));

  RawClient over(server->port(), "127.0.0.3");
  // A different address keeps per-address caps out of play. The 200000 bytes no longer fit beside
  // the 900000 already reserved, so the server answers 503.
  ASSERT_TRUE(over.send(raw_request("POST", "/api/sync/", "", "Content-Length: 200000\r\n" + auth)));
  const RawAnswer busy = over.read_answer(kAnswerWait);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.detail(), "The server is busy, try again later");
  // Small bodies are not held back.
  EXPECT_EQ(http.post("/api/sync/", {{"records", json::array()}}, token).status, 200);
}

TEST_F(ServerHttpGuardsTest, AnswersBeyondTheMemoryBudgetAreRefusedAsBusy) {
  auto server = start({"--body-memory-mib", "1", "--max-body-bytes", "1000000"});
  HttpClient http(server->port());
  const std::string token = sign_in(http, "answers@example.com").value("token", "");
  // 12 records of 100 000 bytes, pushed in bodies the budget takes one at a time.
  for (int push = 0; push < 3; ++push) {
    json records = json::array();
    for (int i = 0; i < 4; ++i) {
      records.push_back({{"id", "r-" + std::to_string(push * 4 + i)}, {"kind", "note"}, {"parent_id", nullptr},
                         {"ciphertext", std::string(100'000, 'c')}, {"nonce", "bm9uY2U"}, {"revision", "r1"},
                         {"updated_at", "2026-12-01T10:00:00.000Z"}, {"deleted", false}});
    }
    ASSERT_EQ(http.post("/api/sync/", {{"records", records}}, token).status, 200);
  }
  // The whole account would be an answer of 1.2 MB: not held beside the budget.
  const Answer whole = http.get("/api/sync/", token);
  EXPECT_EQ(whole.status, 503);
  EXPECT_EQ(whole.body.value("detail", ""), "The server is busy, try again later");
  // Smaller pages fit, and carry on where the last one ended.
  const Answer first = http.get("/api/sync/?limit=6", token);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["records"].size(), 6u);
  EXPECT_TRUE(first.body["has_more"].get<bool>());
  const Answer rest = http.get("/api/sync/?limit=6&since=" + first.body["cursor"].get<std::string>(), token);
  ASSERT_EQ(rest.status, 200);
  EXPECT_EQ(rest.body["records"].size(), 6u);
  EXPECT_FALSE(rest.body["has_more"].get<bool>());
}

TEST_F(ServerHttpGuardsTest, BadInputGetsAJsonRefusalAndNeverStopsTheServer) {
  auto server = start();
  HttpClient http(server->port());
  const std::string token = sign_in(http, "hostile@example.com").value("token", "");
  // Each input is a complete header block (it ends in a blank line). The faults are: no version,
  // an unknown version, two differing lengths, a non-hex chunk size, a header line with no colon,
  // and a negative length.
  const std::pair<const char*, std::string> raw_cases[] = {
      {"not HTTP", "GARBAGE\r\n\r\n"},
      {"binary", std::string("\x00\x01\x02\xff\r\n\r\n", 8)},
      {"bad version", "GET /api/health/ HTTP/9.x\r\n\r\n"},
      {"two lengths", "POST /api/auth/request-code/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
      {"bad chunk", "POST /api/auth/request-code/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n\r\n"},
      {"bad header line", "GET /api/health/ HTTP/1.1\r\nno colon here\r\n\r\n"},
      {"bad length", "POST /api/auth/request-code/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
  };
  for (const auto& [what, bytes] : raw_cases) {
    RawClient c(server->port());
    ASSERT_TRUE(c.send(bytes)) << what;
    const RawAnswer answer = c.read_answer(kAnswerWait);
    EXPECT_EQ(answer.status, 400) << what;
    EXPECT_EQ(answer.detail(), "Malformed request") << what;
    // After a malformed request the server also closes the connection, not just answers it.
    EXPECT_TRUE(c.closed_within(kAnswerWait)) << what;
  }

  // A push of millions of tiny values would take gigabytes once parsed.
  std::string flood = "{\"records\":[{}";
  while (flood.size() < 15 * 1024 * 1024) flood += ",{}";
  flood += "]}";
  const Answer flooded = http.call("POST", "/api/sync/", flood, token);
  EXPECT_EQ(flooded.status, 413);
  EXPECT_EQ(flooded.detail(), "Request body has too many JSON values (limit 200000)");
  // Nothing from the refused push was stored.
  EXPECT_TRUE(http.get("/api/sync/", token).body["records"].empty());

  // The server still answers and still stops with status 0 after every input above.
  EXPECT_EQ(http.get("/api/health/").status, 200);
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(ServerHttpGuardsTest, HealthAnswersOkAndTellsWhenTheDatabaseDoesNot) {
  auto server = start();
  HttpClient http(server->port());
  const Answer ok = http.get("/api/health/");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, json::parse(R"({"status":"ok"})"));

  // Another process holding the database's write lock: the server's check waits out its busy
  // time-out and fails.
  sqlite3* db = nullptr;
  // Opens the server's own database file from the test process, which is a separate process from
  // the server.
  ASSERT_EQ(sqlite3_open(dir_.file("server.db").c_str(), &db), SQLITE_OK);
  // BEGIN EXCLUSIVE followed by a write takes and holds the database's write lock until the
  // rollback below.
  ASSERT_EQ(sqlite3_exec(db,
                         "BEGIN EXCLUSIVE; "
                         "INSERT INTO server_meta VALUES ('lock', 'held');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const Answer stuck = http.get("/api/health/");
  EXPECT_EQ(stuck.status, 503);
  EXPECT_EQ(stuck.detail(), "The database is not answering");
  // The rollback discards the inserted row and releases the lock, so the next health check
  // succeeds again.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(http.get("/api/health/").status, 200);
}

TEST_F(ServerHttpGuardsTest, DevelopmentModeListensOnLoopbackOnly) {
  // Two non-loopback addresses, each with port 0. In development mode each must make the server
  // exit with status 1 and print exactly this message.
  for (const char* address : {"0.0.0.0:0", "192.0.2.1:0"}) {
    ServerProcess refused({"--dev", "--db", dir_.file("server.db"), "--listen", address});
    EXPECT_EQ(refused.port(), 0) << address;
    EXPECT_EQ(refused.stop(), 1) << address;
    EXPECT_EQ(refused.stderr_text(),
              std::string("wendrix-server: cannot start: --dev answers sign-in codes to anyone who asks, so it listens "
                          "on loopback only (127.0.0.1 or [::1]), not on ") +
                  address + "\n");
  }
  // The same flags on loopback start normally.
  ServerProcess loopback({"--dev", "--db", dir_.file("server.db"), "--listen", "127.0.0.1:0"});
  EXPECT_NE(loopback.port(), 0) << loopback.stderr_text();
}

TEST_F(ServerHttpGuardsTest, TheDatabaseAndKeyFilesAreReadableByTheServersUserOnly) {
  // The forked server inherits this umask, under which new files would be 0644. Restoring it right
  // after start changes only the test process.
  const mode_t previous = umask(022);  // what a shell usually leaves
  auto server = start();
  umask(previous);
  HttpClient http(server->port());
  const std::string token = sign_in(http, "modes@example.com").value("token", "");
  // A push makes the server write, so the write-ahead log and shared-memory side files exist to be
  // checked.
  ASSERT_EQ(http.post("/api/sync/", {{"records", json::array()}}, token).status, 200);
  for (const char* suffix : {"", "-wal", "-shm", ".key"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir_.file("server.db") + suffix).c_str(), &st), 0) << suffix;
    // Masking with 0777 keeps only the permission bits, which must be owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

TEST_F(ServerHttpGuardsTest, FilesLeftReadableByOthersAreNarrowedAtStart) {
  { auto first = start(); }  // creates the database and its key file
  for (const char* suffix : {"", ".key"}) ASSERT_EQ(chmod((dir_.file("server.db") + suffix).c_str(), 0644), 0);
  // A second start on the widened files must still succeed and must leave both files at 0600
  // again.
  auto server = start();
  ASSERT_NE(server->port(), 0) << server->stderr_text();
  for (const char* suffix : {"", ".key"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir_.file("server.db") + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

}  // namespace
}  // namespace wendrix::server::testing
