// Black-box tests of `wendrix login`, `sync` and `logout` against the real
// wendrix-server on loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "core/tests/store_fixture.h"
#include "native/tests/cli_runner.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

// Each test gets its own server, with its database and key file in the test's temporary directory,
// so every test starts from an empty server. Each device name is a separate data directory under
// that same directory, so two devices keep separate local stores but reach one server.
class CliAccountTest : public ::testing::Test {
 protected:
  // A port of 0 stops the test here and prints the server's stderr, so later failures aren't read
  // as CLI faults.
  void SetUp() override { ASSERT_NE(server.port(), 0) << server.stderr_text(); }

  // `device` is a subdirectory name used as --data-dir, so "a" and "b" act as two separate
  // installations.
  testing::CommandResult wendrix(const std::string& device, const std::string& args, const std::string& input = "") {
    return wendrix_at(server.port(), device, args, input);
  }
  // The port is a parameter so a test can point a device at a second server, or at a port where
  // nothing listens any more.
  testing::CommandResult wendrix_at(int port, const std::string& device, const std::string& args,
                                    const std::string& input = "") {
    // run_wendrix places this prefix after the isolated variables, so this server URL wins over
    // them.
    const std::string env = "WENDRIX_SERVER_URL=http://127.0.0.1:" + std::to_string(port) + " ";
    return testing::run_wendrix(dir.path(), env, args, dir.path() / device, input);
  }
  std::vector<std::string> task_titles(const std::string& device) {
    // Parses stdout as JSON; if `state` printed no JSON, parse throws and the test fails there.
    const auto state = nlohmann::json::parse(wendrix(device, "state").out);
    std::vector<std::string> titles;
    for (const auto& t : state["tasks"]) titles.push_back(t["title"]);
    return titles;
  }

  // Declared before `server` because the server's arguments are built from this path. Members are
  // destroyed in reverse order, so the server also stops before the directory is removed.
  testing::TempDir dir;
  server::testing::ServerProcess server{
      {"--db", (dir.path() / "server.db").string(), "--dev", "--key-file", (dir.path() / "server.key").string()}};
};

TEST_F(CliAccountTest, TwoDirectoriesSignedInToOneAddressShareTasks) {
  const auto login = wendrix("a", "login ann@example.com --use-debug-code");
  ASSERT_EQ(login.code, 0) << login.err;
  const auto summary = nlohmann::json::parse(login.out);
  EXPECT_EQ(summary["session"]["user"]["email"], "ann@example.com");
  // The printed session must show the user but never the token or vault key.
  EXPECT_FALSE(summary["session"].contains("token"));
  EXPECT_FALSE(summary["session"].contains("vault_key"));
  EXPECT_EQ(summary["syncState"], "idle");

  ASSERT_EQ(wendrix("a", "call createInboxTask '{\"title\":\"Captured by a script\"}'").code, 0);
  // The check follows right after login with no `sync`, so signing in on "b" must itself pull what
  // "a" pushed.
  ASSERT_EQ(wendrix("b", "login ann@example.com --use-debug-code").code, 0);
  auto titles = task_titles("b");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Captured by a script"), titles.end());

  ASSERT_EQ(wendrix("b", "call createInboxTask '{\"title\":\"Back the other way\"}'").code, 0);
  // The other direction goes through an explicit `sync` on "a".
  const auto sync = wendrix("a", "sync");
  EXPECT_EQ(sync.code, 0) << sync.err;
  EXPECT_EQ(nlohmann::json::parse(sync.out)["syncState"], "idle");
  titles = task_titles("a");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Back the other way"), titles.end());
}

TEST_F(CliAccountTest, CodeTypedOnStandardInputAndAWrongOneFailsWithTheServersText) {
  // Without --use-debug-code the code is read from standard input. The server rejects "000000",
  // and its own text must reach stderr with exit code 1.
  const auto wrong = wendrix("a", "login bob@example.com", "000000\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("Invalid code"), std::string::npos) << wrong.err;
  const auto state = nlohmann::json::parse(wendrix("a", "state").out);
  // A failed sign-in leaves no session behind.
  EXPECT_TRUE(state["session"].is_null());
}

TEST_F(CliAccountTest, LogoutKeepsLocalDataAndSyncAfterItSendsNothing) {
  ASSERT_EQ(wendrix("a", "login cy@example.com --use-debug-code").code, 0);
  ASSERT_EQ(wendrix("a", "call createInboxTask '{\"title\":\"Kept\"}'").code, 0);
  const auto out = wendrix("a", "logout");
  EXPECT_EQ(out.code, 0);
  EXPECT_TRUE(nlohmann::json::parse(out.out)["session"].is_null());
  const auto titles = task_titles("a");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Kept"), titles.end());
  // Once signed out, `sync` has nothing to send and reports idle.
  EXPECT_EQ(nlohmann::json::parse(wendrix("a", "sync").out)["syncState"], "idle");
}

TEST_F(CliAccountTest, SyncWithTheServerGoneIsAnErrorAndExitsNonZero) {
  ASSERT_EQ(wendrix("a", "login dee@example.com --use-debug-code").code, 0);
  // With the server gone, stdout is still JSON, so the error is read from syncState, not only from
  // the exit code.
  server.stop();
  const auto sync = wendrix("a", "sync");
  EXPECT_EQ(sync.code, 1);
  EXPECT_EQ(nlohmann::json::parse(sync.out)["syncState"], "error");
}

TEST_F(CliAccountTest, SigningInAgainRestoresTheAccountKeyWhenTheCredentialFileIsLost) {
  // No session bus: the credentials live in the data directory's file.
  const auto device = [&](const std::string& args) {
    // An empty DBUS_SESSION_BUS_ADDRESS and a runtime directory inside the test force the file
    // credential store, which the check on credential-store confirms.
    const std::string env = "WENDRIX_SERVER_URL=http://127.0.0.1:" + std::to_string(server.port()) +
                            " DBUS_SESSION_BUS_ADDRESS= XDG_RUNTIME_DIR=" + testing::quote(dir.path().string()) + " ";
    return testing::run_wendrix(dir.path(), env, args, dir.path() / "a");
  };
  ASSERT_EQ(device("login eve@example.com --use-debug-code").code, 0);
  ASSERT_EQ(device("call createInboxTask '{\"title\":\"Sealed under the account key\"}'").code, 0);
  ASSERT_EQ(testing::slurp(dir.path() / "a" / "credential-store"), "file\n");
  // The vault key is gone while the database still holds records sealed under it.
  std::filesystem::remove(dir.path() / "a" / "credentials.json");

  // The CLI refuses with exit 1 but still prints JSON, with an empty task list.
  const auto refused = device("state");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("sign in again"), std::string::npos) << refused.err;
  EXPECT_TRUE(nlohmann::json::parse(refused.out)["tasks"].empty());

  // Signing in to the same address brings the account key back, so the earlier task becomes
  // readable again.
  const auto login = device("login eve@example.com --use-debug-code");
  ASSERT_EQ(login.code, 0) << login.err;
  const auto state = device("state");
  ASSERT_EQ(state.code, 0) << state.err;
  const auto restored = nlohmann::json::parse(state.out);
  std::vector<std::string> titles;
  for (const auto& t : restored["tasks"]) titles.push_back(t["title"]);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Sealed under the account key"), titles.end()) << state.out;
}

TEST_F(CliAccountTest, SyncPrintsWhyItFailed) {
  ASSERT_EQ(wendrix("a", "login eli@example.com --use-debug-code").code, 0);
  // Another server does not know this sign-in: it answers 401 with its reason.
  server::testing::ServerProcess other{{"--db", (dir.path() / "other.db").string(), "--dev", "--key-file",
                                        (dir.path() / "other.key").string()}};
  ASSERT_NE(other.port(), 0) << other.stderr_text();
  // The token "a" holds came from the first server. The second server has its own database, so it
  // rejects the token, and its reason must appear as syncError.
  const auto refused = wendrix_at(other.port(), "a", "sync");
  EXPECT_EQ(refused.code, 1);
  const auto answer = nlohmann::json::parse(refused.out);
  EXPECT_EQ(answer["syncState"], "error");
  EXPECT_EQ(answer["syncError"], "Invalid token.");

  // No server at all: the transport's own message.
  const int gone_port = other.port();
  // The port is read before stop so the next sync targets exactly the address that just went away.
  other.stop();
  const auto unreachable = nlohmann::json::parse(wendrix_at(gone_port, "a", "sync").out);
  EXPECT_EQ(unreachable["syncState"], "error");
  ASSERT_TRUE(unreachable["syncError"].is_string());
  // The transport's wording isn't pinned, only that some text is given.
  EXPECT_FALSE(unreachable["syncError"].get<std::string>().empty());

  // A sync that works again says nothing of the old failure.
  const auto fine = nlohmann::json::parse(wendrix("a", "sync").out);
  EXPECT_EQ(fine["syncState"], "idle");
  // Success removes the field entirely rather than leaving the last error in it.
  EXPECT_FALSE(fine.contains("syncError"));
}

TEST_F(CliAccountTest, LogoutEndsTheSessionOnTheServerAndStillSignsOutOffline) {
  // No session bus: the session lives in the data directory's credential file.
  const auto device = [&](const std::string& args) {
    const std::string env = "WENDRIX_SERVER_URL=http://127.0.0.1:" + std::to_string(server.port()) +
                            " DBUS_SESSION_BUS_ADDRESS= XDG_RUNTIME_DIR=" + testing::quote(dir.path().string()) + " ";
    return testing::run_wendrix(dir.path(), env, args, dir.path() / "a");
  };
  const auto credentials = dir.path() / "a" / "credentials.json";
  ASSERT_EQ(device("login fay@example.com --use-debug-code").code, 0);
  // A byte copy of the signed-in credential file, token included, is kept to be written back after
  // logout.
  const std::string signed_in = testing::slurp(credentials);
  ASSERT_NE(signed_in.find("token"), std::string::npos);

  const auto out = device("logout");
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_TRUE(nlohmann::json::parse(out.out)["session"].is_null());
  // A copy of the old session is refused by the server: the sign-out ended it there.
  std::ofstream(credentials, std::ios::trunc) << signed_in;
  // With the old token restored locally, the refusal can only come from the server, which proves
  // logout ended the session there.
  const auto stale = device("sync");
  EXPECT_EQ(stale.code, 1);
  EXPECT_EQ(nlohmann::json::parse(stale.out)["syncError"], "Invalid token.");

  // Without a server, signing out still succeeds.
  ASSERT_EQ(device("login fay@example.com --use-debug-code").code, 0);
  server.stop();
  // Logout with no server reachable still clears the local session, as the following `state`
  // confirms.
  const auto offline = device("logout");
  EXPECT_EQ(offline.code, 0) << offline.err;
  EXPECT_TRUE(nlohmann::json::parse(offline.out)["session"].is_null());
  EXPECT_TRUE(nlohmann::json::parse(device("state").out)["session"].is_null());
}

}  // namespace
}  // namespace wendrix
