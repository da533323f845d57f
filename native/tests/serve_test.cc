// Black-box tests of `wendrix serve`: the real binary on loopback, reached
// with an HTTP client as a browser would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/tests/store_fixture.h"
#include "native/tests/event_reader.h"
#include "native/tests/serve_process.h"

namespace wendrix {
namespace {

// Each test gets a fresh temporary directory and its own `wendrix serve` child. `dir` is declared
// before `serve`, so `serve` is destroyed first and stops the child before `dir`'s own destructor
// runs.
class ServeTest : public ::testing::Test {
 protected:
  // A port of 0 means the pipe or fork failed, or the child's first line did not match the printed
  // address. Host and token are then empty too, so every request would fail; the test stops here
  // instead.
  void SetUp() override { ASSERT_NE(serve.port(), 0); }
  // A new client for each use. The host is the loopback address the child printed, which need not
  // be 127.0.0.1.
  httplib::Client client() { return httplib::Client(serve.host(), serve.port()); }
  // Sends the token as a header. The cookie from the printed address is the other way in, checked
  // in OpeningThePrintedAddressGrantsACookieForThePage.
  httplib::Headers with_token() { return {{"X-Wendrix-Token", serve.token()}}; }

  testing::TempDir dir;
  testing::ServeProcess serve{dir.path()};
};

// A call through the HTTP front must write to the same store that /api/state reads. Comparing the
// returned id shows the state holds this very task, and the size check shows it holds nothing
// else.
TEST_F(ServeTest, CallsWithTheTokenReachTheStore) {
  auto c = client();
  auto created = c.Post("/api/call/createInboxTask", with_token(), R"({"title":"From the browser"})", "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  // The call's answer wraps the operation's return value under "result". The id stays a json value
  // so it compares directly with the state's.
  const auto id = nlohmann::json::parse(created->body)["result"]["id"];
  auto state = c.Get("/api/state", with_token());
  ASSERT_TRUE(state);
  const auto tasks = nlohmann::json::parse(state->body)["tasks"];
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["id"], id);
}

// Every case is sent as a write. Afterwards the state, read with the right token, still has no
// task, which shows the 403 answers wrote nothing.
TEST_F(ServeTest, RequestsWithoutTheTokenOrFromAnotherSiteAreRefused) {
  auto c = client();
  // The third case carries the right token, so its refusal can come only from the Origin header.
  const struct {
    const char* name;
    httplib::Headers headers;
  } cases[] = {
      {"no token", {}},
      {"wrong token", {{"X-Wendrix-Token", "guess"}}},
      {"foreign origin", {{"X-Wendrix-Token", serve.token()}, {"Origin", "https://evil.example"}}},
  };
  for (const auto& k : cases) {
    auto res = c.Post("/api/call/createInboxTask", k.headers, R"({"title":"Injected"})", "application/json");
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, 403) << k.name;
  }
  auto state = c.Get("/api/state", with_token());
  EXPECT_TRUE(nlohmann::json::parse(state->body)["tasks"].empty());
}

// Opening the printed address is what a browser does. The cookie it answers with must be HttpOnly
// and SameSite=Strict, and that cookie alone, with no token header, must then open /api/state.
TEST_F(ServeTest, OpeningThePrintedAddressGrantsACookieForThePage) {
  auto c = client();
  auto page = c.Get("/?token=" + serve.token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const auto cookie = page->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // Only the name=value part, up to the first ';', is sent back, as a browser would send it.
  auto state = c.Get("/api/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
}

// Each bad call gets a 400 and an "error" text giving its reason: a body that is not JSON, an
// operation name the server does not know (a dashed spelling too), or an argument of the wrong
// JSON type.
TEST_F(ServeTest, BadCallsAreRefusedWithTheirReason) {
  auto c = client();
  const struct {
    const char* path;
    const char* body;
    const char* error;
  } cases[] = {
      {"/api/call/createInboxTask", "{oops", "The arguments are not valid JSON"},
      {"/api/call/formatDisk", "{}", "Unknown operation: formatDisk"},
      {"/api/call/create-task", "{}", "Unknown operation: create-task"},
      {"/api/call/createInboxTask", R"({"title":1})", "Invalid argument 'title' for createInboxTask: expected text"},
  };
  for (const auto& k : cases) {
    auto res = c.Post(k.path, with_token(), k.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(nlohmann::json::parse(res->body)["error"], k.error);
  }
}

// A path outside /api that matches no embedded file gets the page's HTML, so a stale asset name
// still loads the app root instead of a 404. A known file keeps its own type, and only /api paths
// answer with a JSON 404.
TEST_F(ServeTest, ServesTheEmbeddedInterfaceWithThePageAsFallback) {
  auto c = client();
  const struct {
    const char* path;
    int status;
    const char* type;
    const char* contains;
  } cases[] = {
      {"/", 200, "text/html", "<div id=\"app\">"},
      {"/index.html?surface=quick-task", 200, "text/html", "<div id=\"app\">"},
      {"/assets/gone-1234.js", 200, "text/html", "<div id=\"app\">"},
      {"/icon.svg", 200, "image/svg+xml", "<svg"},
      {"/api/nothing", 404, "application/json", "Not found"},
  };
  for (const auto& k : cases) {
    auto res = c.Get(k.path, with_token());
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    // `rfind(type, 0) == 0` checks that Content-Type begins with the expected type, so a trailing
    // "; charset=…" still passes.
    EXPECT_EQ(res->get_header_value("Content-Type").rfind(k.type, 0), 0u) << k.path;
    EXPECT_NE(res->body.find(k.contains), std::string::npos) << k.path;
  }
}

// A "change" event names the store member it updates in `data.member`.
bool is_change_of(const testing::ServerEvent& e, const char* member) {
  return e.name == "change" && e.data["member"] == member;
}

// The stream opens with a snapshot that never includes the vault key. After that, a write to a
// list arrives as an item with its index, and a plain member arrives as a whole value.
TEST_F(ServeTest, EventStreamStartsWithASnapshotThenSendsEachWrite) {
  testing::EventReader events(serve.host(), serve.port(), serve.token());
  const auto snapshot = events.wait_for([](const auto& e) { return e.name == "snapshot"; });
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->data["initialized"], true);
  EXPECT_TRUE(snapshot->data["tasks"].is_array());
  EXPECT_FALSE(snapshot->data.contains("vault_key"));

  auto c = client();
  ASSERT_EQ(c.Post("/api/call/createInboxTask", with_token(), R"({"title":"Live"})", "application/json")->status, 200);
  const auto change = events.wait_for([](const auto& e) { return is_change_of(e, "tasks"); });
  ASSERT_TRUE(change);
  EXPECT_EQ(change->data["item"]["title"], "Live");
  // `index` is where the item goes in the list; it must be a non-negative integer.
  EXPECT_TRUE(change->data["index"].is_number_unsigned());

  ASSERT_EQ(c.Post("/api/call/selectTaskSection", with_token(),
                   R"({"id":"all"})", "application/json")->status, 200);
  const auto selection = events.wait_for([](const auto& e) { return is_change_of(e, "selectedTaskSectionId"); });
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->data["value"], "all");
}

// The first reader is destroyed at the end of its block, which closes its stream before the write
// is made.
TEST_F(ServeTest, AReconnectingPageStartsFromAFreshSnapshot) {
  {
    testing::EventReader first(serve.host(), serve.port(), serve.token());
    ASSERT_TRUE(first.wait_for([](const auto& e) { return e.name == "snapshot"; }));
  }
  // Written while no stream is open: only a new snapshot can tell the page.
  ASSERT_EQ(client().Post("/api/call/createInboxTask", with_token(), R"({"title":"Missed"})", "application/json")->status,
            200);
  testing::EventReader again(serve.host(), serve.port(), serve.token());
  const auto snapshot = again.wait_for([](const auto& e) { return e.name == "snapshot"; });
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->data["tasks"].size(), 1u);
  EXPECT_EQ(snapshot->data["tasks"][0]["title"], "Missed");
}

// SIGTERM must end serve with exit code 0 within 5 s while an event stream is open. The reader
// must then see its stream end instead of waiting forever.
TEST_F(ServeTest, StopsPromptlyWithAPageStillListening) {
  testing::EventReader events(serve.host(), serve.port(), serve.token());
  ASSERT_TRUE(events.wait_for([](const auto& e) { return e.name == "snapshot"; }));
  EXPECT_EQ(serve.stop(std::chrono::milliseconds(5000)), 0);
  EXPECT_TRUE(events.wait_for_end());
}

TEST_F(ServeTest, SettingsAreKeptInTheConfigurationDirectory) {
  auto c = client();
  auto set = c.Post("/api/settings", with_token(), R"({"key":"wendrix.locale","value":"ru"})", "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200) << set->body;
  auto all = c.Get("/api/settings", with_token());
  ASSERT_TRUE(all);
  EXPECT_EQ(nlohmann::json::parse(all->body), nlohmann::json({{"wendrix.locale", "ru"}}));

  // A new run over the same directories reads them back.
  serve.stop();
  // The first child was stopped before this one starts, so only one process serves these
  // directories. The new run has its own port and token, hence the second client.
  testing::ServeProcess again(dir.path());
  httplib::Client c2(again.host(), again.port());
  auto reread = c2.Get("/api/settings", {{"X-Wendrix-Token", again.token()}});
  ASSERT_TRUE(reread);
  EXPECT_EQ(nlohmann::json::parse(reread->body)["wendrix.locale"], "ru");
}

// Each body fails a different check: a key without the "wendrix." prefix, the prefix with nothing
// after it, a number as the value, no value at all, and a body that is not JSON. The final read
// shows that none of them was stored.
TEST_F(ServeTest, SettingsOutsideTheInterfacesKeysAreRefused) {
  auto c = client();
  const char* bodies[] = {
      R"({"key":"session","value":"{}"})",
      R"({"key":"wendrix.","value":"x"})",
      R"({"key":"wendrix.theme","value":1})",
      R"({"key":"wendrix.theme"})",
      "not json",
  };
  for (const char* body : bodies) {
    auto res = c.Post("/api/settings", with_token(), body, "application/json");
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_FALSE(nlohmann::json::parse(res->body)["error"].get<std::string>().empty()) << body;
  }
  EXPECT_EQ(nlohmann::json::parse(c.Get("/api/settings", with_token())->body), nlohmann::json::object());
}

// A stop signal that arrives right after the address is printed, before the
// server has started to listen, must still end it.
TEST(ServeStop, AStopRightAfterTheAddressIsPrintedEndsServe) {
  testing::TempDir dir;
  // The window between printing the address and listening is short, so it is tried 40 times. Each
  // run reuses `dir`, and its child is stopped before the next one starts.
  for (int run = 0; run < 40; ++run) {
    testing::ServeProcess serve{dir.path()};
    ASSERT_NE(serve.port(), 0);
    ASSERT_EQ(serve.stop(std::chrono::milliseconds(5000)), 0) << "run " << run << " did not end on SIGTERM";
  }
}

}  // namespace
}  // namespace wendrix
