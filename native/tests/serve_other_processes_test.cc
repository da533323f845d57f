// `wendrix serve` and script calls (`wendrix call`) on one data directory at
// once: the running page sees what another process wrote without any action
// of its own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/tests/store_fixture.h"
#include "native/tests/cli_runner.h"
#include "native/tests/event_reader.h"
#include "native/tests/serve_process.h"

namespace wendrix {
namespace {

class ServeWithOtherProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(serve.port(), 0); }
  // A script run with the environment the serving process got.
  testing::CommandResult wendrix(const std::string& args) {
    const std::string env = "XDG_CONFIG_HOME=" + testing::quote((dir.path() / "config").string()) +
                            " HOME=" + testing::quote(dir.path().string()) + " WENDRIX_SERVER_URL=http://127.0.0.1:9 ";
    return testing::run_wendrix(dir.path(), env, args, dir.path() / "data");
  }
  nlohmann::json state() {
    httplib::Client c(serve.host(), serve.port());
    return nlohmann::json::parse(c.Get("/api/state", {{"X-Wendrix-Token", serve.token()}})->body);
  }

  testing::TempDir dir;
  testing::ServeProcess serve{dir.path()};
};

// Whether a "change" event carries a task with `title`, as one item or in the whole list.
bool shows_task(const testing::ServerEvent& e, const std::string& title) {
  if (e.name != "change" || e.data["member"] != "tasks") return false;
  if (e.data.contains("item")) return e.data["item"]["title"] == title;
  for (const auto& t : e.data["value"]) {
    if (t["title"] == title) return true;
  }
  return false;
}

TEST_F(ServeWithOtherProcessesTest, ATaskAddedByAScriptReachesTheOpenPage) {
  testing::EventReader events(serve.host(), serve.port(), serve.token());
  ASSERT_TRUE(events.wait_for([](const auto& e) { return e.name == "snapshot"; }));

  const auto call = wendrix("call createInboxTask '{\"title\":\"Captured by a script\"}'");
  ASSERT_EQ(call.code, 0) << call.err;
  const std::string id = nlohmann::json::parse(call.out)["id"];

  // The page gets it without asking (the watch looks every 300 ms).
  const auto seen = events.wait_for([](const auto& e) { return shows_task(e, "Captured by a script"); },
                                    std::chrono::milliseconds(5000));
  ASSERT_TRUE(seen) << "the open page never saw the task";
  if (seen->data.contains("item")) {
    EXPECT_EQ(seen->data["item"]["id"], id);
  }
  const auto now = state();
  bool found = false;
  for (const auto& t : now["tasks"]) found = found || t["id"] == id;
  EXPECT_TRUE(found) << now.dump();
}

TEST_F(ServeWithOtherProcessesTest, AnEditByTheServingPageKeepsAScriptsEarlierEdit) {
  httplib::Client c(serve.host(), serve.port());
  const auto made = c.Post("/api/call/createInboxTask", {{"X-Wendrix-Token", serve.token()}},
                           R"({"title":"Shared task"})", "application/json");
  ASSERT_EQ(made->status, 200) << made->body;
  const std::string id = nlohmann::json::parse(made->body)["result"]["id"];

  const nlohmann::json rename = {{"id", id}, {"patch", {{"description", "written by a script"}}}};
  const auto call = wendrix("call updateTask " + testing::quote(rename.dump()));
  ASSERT_EQ(call.code, 0) << call.err;

  // Whether or not the watch has looked yet, the page's edit starts from the script's.
  const nlohmann::json toggle = {{"id", id}};
  const auto toggled = c.Post("/api/call/toggleTask", {{"X-Wendrix-Token", serve.token()}}, toggle.dump(),
                              "application/json");
  ASSERT_EQ(toggled->status, 200) << toggled->body;

  const auto after = nlohmann::json::parse(wendrix("state").out);
  ASSERT_EQ(after["tasks"].size(), 1u);
  EXPECT_EQ(after["tasks"][0]["description"], "written by a script");
  EXPECT_EQ(after["tasks"][0]["completed"], true);
}

}  // namespace
}  // namespace wendrix
