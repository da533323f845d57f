// `wendrix serve` keeps writing while `wendrix login`, another process on the
// same data directory, switches the vault key, against the real wendrix-server
// on loopback: every write the page was told succeeded stays readable.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/local_database.h"
#include "core/tests/store_fixture.h"
#include "native/tests/cli_runner.h"
#include "native/tests/serve_process.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

class ServeSignInElsewhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.port(), 0) << server.stderr_text();
    serve = std::make_unique<testing::ServeProcess>(dir.path(), std::map<std::string, std::string>{{"WENDRIX_SERVER_URL", server_url()}});
    ASSERT_NE(serve->port(), 0);
  }
  std::string server_url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  // A script on the serving process's data directory, or on another device's.
  testing::CommandResult wendrix(const std::string& args, const std::string& data = "data") {
    const std::string env = "XDG_CONFIG_HOME=" + testing::quote((dir.path() / "config").string()) +
                            " HOME=" + testing::quote(dir.path().string()) + " WENDRIX_SERVER_URL=" + server_url() + " ";
    return testing::run_wendrix(dir.path(), env, args, dir.path() / data);
  }
  // Creates a task through the page's call; true when it was acknowledged.
  bool create_through_page(httplib::Client& c, const std::string& title) {
    const auto res = c.Post("/api/call/createInboxTask", {{"X-Wendrix-Token", serve->token()}},
                            nlohmann::json{{"title", title}}.dump(), "application/json");
    return res && res->status == 200;
  }
  static std::set<std::string> titles(const nlohmann::json& state) {
    std::set<std::string> out;
    for (const auto& t : state["tasks"]) out.insert(t["title"].get<std::string>());
    return out;
  }

  testing::TempDir dir;
  server::testing::ServerProcess server{
      {"--db", (dir.path() / "server.db").string(), "--dev", "--key-file", (dir.path() / "server.key").string()}};
  std::unique_ptr<testing::ServeProcess> serve;
};

TEST_F(ServeSignInElsewhereTest, WritesAcknowledgedDuringAndAfterAnotherProcesssSignInStayReadable) {
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::atomic<bool> stop{false};
  std::atomic<int> after_sign_in{0};
  std::atomic<bool> signed_in{false};
  int refused = 0;
  std::thread page([&] {
    httplib::Client c(serve->host(), serve->port());
    for (int i = 0; !stop; ++i) {
      const std::string title = "page write " + std::to_string(i);
      const bool before = !signed_in;
      if (create_through_page(c, title)) {
        std::lock_guard lock(mutex);
        acknowledged.insert(title);
        if (!before) ++after_sign_in;
      } else {
        ++refused;
      }
    }
  });

  const auto login = wendrix("login ann@example.com --use-debug-code");
  signed_in = true;
  EXPECT_EQ(login.code, 0) << login.err;
  // Writes keep coming after the other process has switched the key.
  for (int waited = 0; after_sign_in < 10 && waited < 2000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  page.join();
  EXPECT_GE(after_sign_in, 10);
  EXPECT_EQ(refused, 0);

  // A fresh process reads every acknowledged write, and no row is unreadable.
  const auto read = wendrix("state");
  ASSERT_EQ(read.code, 0) << read.err;
  const auto state = nlohmann::json::parse(read.out);
  const auto shown = titles(state);
  for (const auto& title : acknowledged) EXPECT_TRUE(shown.count(title)) << title << " was lost";
  int stored = 0;
  LocalDatabase::open(dir.path() / "data" / "wendrix.db")->for_each_record([&](const Record&) { ++stored; });
  std::size_t items = 0;
  for (const char* list : {"folders", "notes", "taskSections", "tasks", "otpAccounts"}) items += state[list].size();
  EXPECT_EQ(static_cast<std::size_t>(stored), items) << "rows that the stored key cannot open";

  // The serving page holds them too, and they reach the account from this device.
  httplib::Client c(serve->host(), serve->port());
  const auto page_state = nlohmann::json::parse(c.Get("/api/state", {{"X-Wendrix-Token", serve->token()}})->body);
  EXPECT_EQ(titles(page_state), shown);
  // It follows the other process's sign-in, so its own syncs go to that account.
  ASSERT_TRUE(page_state["session"].is_object()) << page_state["session"];
  EXPECT_EQ(page_state["session"]["user"]["email"], "ann@example.com");
  const auto sync = wendrix("sync");
  ASSERT_EQ(sync.code, 0) << sync.err << sync.out;
  ASSERT_EQ(wendrix("login ann@example.com --use-debug-code", "other-device").code, 0);
  const auto elsewhere = titles(nlohmann::json::parse(wendrix("state", "other-device").out));
  for (const auto& title : acknowledged) EXPECT_TRUE(elsewhere.count(title)) << title << " never reached the account";
}

TEST_F(ServeSignInElsewhereTest, AKeyLostFromTheCredentialFileIsNeverReplacedAndSigningInRestoresIt) {
  serve->stop();
  ASSERT_EQ(wendrix("login bo@example.com --use-debug-code").code, 0);
  ASSERT_EQ(wendrix("call createInboxTask '{\"title\":\"Sealed under the account key\"}'").code, 0);
  // The credential file loses both the key and the session.
  const auto file = dir.path() / "data" / "credentials.json";
  ASSERT_TRUE(std::filesystem::exists(file)) << "this test needs the file credential store";
  std::ofstream(file, std::ios::trunc) << "{}";

  const auto refused = wendrix("state");
  EXPECT_NE(refused.code, 0);
  EXPECT_NE(refused.err.find("missing from the credential store"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("sign in again"), std::string::npos) << refused.err;
  EXPECT_EQ(testing::slurp(file), "{}");  // no new key was made

  const auto login = wendrix("login bo@example.com --use-debug-code");
  ASSERT_EQ(login.code, 0) << login.err;
  const auto state = wendrix("state");
  ASSERT_EQ(state.code, 0) << state.err;
  EXPECT_TRUE(titles(nlohmann::json::parse(state.out)).count("Sealed under the account key"));
}

}  // namespace
}  // namespace wendrix
