// `wendrix serve`'s sync tick follows its pages: it syncs only while one of
// them reports itself shown. Checked with the real wendrix-server, the real
// `wendrix serve` (a short tick) and a second device signed in to the same
// account through the script front.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/tests/store_fixture.h"
#include "native/tests/cli_runner.h"
#include "native/tests/event_reader.h"
#include "native/tests/serve_process.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 200ms;
// Long enough for several ticks: a sync they asked for would have ended.
constexpr auto kSeveralTicks = 1500ms;

class ServeSyncTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.port(), 0) << server.stderr_text();
    serve = std::make_unique<testing::ServeProcess>(
        dir.path() / "device-a",
        std::map<std::string, std::string>{{"WENDRIX_SERVER_URL", server_url()},
                                           {"WENDRIX_SYNC_INTERVAL_MS", std::to_string(kTick.count())}});
    ASSERT_NE(serve->port(), 0);
    const auto code = call("requestCode", {{"email", "ann@example.com"}})["result"]["debug_code"];
    ASSERT_TRUE(code.is_string());
    ASSERT_TRUE(call("login", {{"email", "ann@example.com"}, {"code", code}})["result"].is_null());
    ASSERT_EQ(other_device("login ann@example.com --use-debug-code").code, 0);
  }

  std::string server_url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  httplib::Client client() {
    httplib::Client c(serve->host(), serve->port());
    c.set_read_timeout(30s);
    return c;
  }
  nlohmann::json call(const std::string& op, const nlohmann::json& args) {
    auto res = client().Post("/api/call/" + op, {{"X-Wendrix-Token", serve->token()}}, args.dump(), "application/json");
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  }
  int report(const std::string& page, bool visible) {
    auto res = client().Post("/api/visibility", {{"X-Wendrix-Token", serve->token()}},
                             nlohmann::json{{"page", page}, {"visible", visible}}.dump(), "application/json");
    return res ? res->status : 0;
  }
  // The second device: `wendrix ARGS` on its own data directory.
  testing::CommandResult other_device(const std::string& args) {
    return testing::run_wendrix(dir.path(), "WENDRIX_SERVER_URL=" + server_url() + " ", args, dir.path() / "device-b");
  }
  // A task made on the second device; its write's sync has reached the server.
  void made_elsewhere(const std::string& title) {
    const auto made = other_device("call createInboxTask " + testing::quote(nlohmann::json{{"title", title}}.dump()));
    ASSERT_EQ(made.code, 0) << made.err;
  }
  bool served_has(const std::string& title) {
    auto res = client().Get("/api/state", {{"X-Wendrix-Token", serve->token()}});
    if (!res) return false;
    const auto tasks = nlohmann::json::parse(res->body)["tasks"];
    return std::any_of(tasks.begin(), tasks.end(), [&](const auto& t) { return t["title"] == title; });
  }
  static std::function<bool(const testing::ServerEvent&)> tasks_change_with(const std::string& title) {
    return [title](const testing::ServerEvent& e) {
      return e.name == "change" && e.data["member"] == "tasks" && e.data.dump().find(title) != std::string::npos;
    };
  }

  testing::TempDir dir;
  server::testing::ServerProcess server{
      {"--db", (dir.path() / "server.db").string(), "--dev", "--key-file", (dir.path() / "server.key").string()}};
  std::unique_ptr<testing::ServeProcess> serve;
};

TEST_F(ServeSyncTickTest, TheTickSyncsOnlyWhileAPageIsShown) {
  // No page at all.
  made_elsewhere("Made while no page was open");
  std::this_thread::sleep_for(kSeveralTicks);
  EXPECT_FALSE(served_has("Made while no page was open"));

  // A page that is open but hidden (a tab in the background).
  testing::EventReader page(serve->host(), serve->port(), serve->token(), "?page=p1");
  ASSERT_TRUE(page.wait_for([](const auto& e) { return e.name == "snapshot"; }));
  EXPECT_EQ(report("p1", false), 200);
  std::this_thread::sleep_for(kSeveralTicks);
  EXPECT_FALSE(served_has("Made while no page was open"));

  // The page comes to the front: the next tick pulls the task.
  EXPECT_EQ(report("p1", true), 200);
  EXPECT_TRUE(page.wait_for(tasks_change_with("Made while no page was open")));

  // Hidden again: nothing more arrives until it is shown.
  EXPECT_EQ(report("p1", false), 200);
  std::this_thread::sleep_for(2 * kTick);  // a sync the last tick started has ended
  made_elsewhere("Made while the page was hidden");
  std::this_thread::sleep_for(kSeveralTicks);
  EXPECT_FALSE(served_has("Made while the page was hidden"));
  EXPECT_EQ(report("p1", true), 200);
  EXPECT_TRUE(page.wait_for(tasks_change_with("Made while the page was hidden")));
}

TEST_F(ServeSyncTickTest, AReportFromAPageWithoutAStreamCountsForNothing) {
  // An open stream of another page that is hidden, and reports naming pages
  // that have none: the tick still does nothing.
  testing::EventReader hidden(serve->host(), serve->port(), serve->token(), "?page=p2");
  ASSERT_TRUE(hidden.wait_for([](const auto& e) { return e.name == "snapshot"; }));
  EXPECT_EQ(report("gone", true), 200);
  EXPECT_EQ(report(std::string(65, 'x'), true), 200);
  made_elsewhere("Made for nobody");
  std::this_thread::sleep_for(kSeveralTicks);
  EXPECT_FALSE(served_has("Made for nobody"));

  auto bad = client().Post("/api/visibility", {{"X-Wendrix-Token", serve->token()}}, R"({"page":"p2","visible":"yes"})",
                           "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(nlohmann::json::parse(bad->body)["error"], "Expected {\"page\": text, \"visible\": true or false}");
}

}  // namespace
}  // namespace wendrix
