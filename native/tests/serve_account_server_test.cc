// Signing in through `wendrix serve` as the page does, against the real
// wendrix-server on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/tests/store_fixture.h"
#include "native/tests/event_reader.h"
#include "native/tests/serve_process.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

class ServeAccountTest : public ::testing::Test {
 protected:
  // The server must have bound a port before anything else runs. The serve process is pointed at
  // it through WENDRIX_SERVER_URL and keeps its data under the device subdirectory.
  void SetUp() override {
    ASSERT_NE(server.port(), 0) << server.stderr_text();
    serve = std::make_unique<testing::ServeProcess>(
        dir.path() / "device", std::map<std::string, std::string>{
                                   {"WENDRIX_SERVER_URL", "http://127.0.0.1:" + std::to_string(server.port())}});
    ASSERT_NE(serve->port(), 0);
  }
  // POSTs a store call and returns {status, parsed body}.
  std::pair<int, nlohmann::json> call(const std::string& op, const nlohmann::json& args) {
    // Each call uses a fresh client with a 30 second read timeout and sends the serve token in the
    // X-Wendrix-Token header.
    httplib::Client c(serve->host(), serve->port());
    c.set_read_timeout(std::chrono::seconds(30));
    auto res = c.Post("/api/call/" + op, {{"X-Wendrix-Token", serve->token()}}, args.dump(), "application/json");
    // With no response the status is 0 and the body null, so a status check in the test fails
    // instead of the JSON parse.
    if (!res) return {0, nullptr};
    return {res->status, nlohmann::json::parse(res->body)};
  }

  testing::TempDir dir;
  // The server runs with --dev and its own database and key files in the temporary directory. The
  // tests read debug_code from requestCode's result.
  server::testing::ServerProcess server{
      {"--db", (dir.path() / "server.db").string(), "--dev", "--key-file", (dir.path() / "server.key").string()}};
  std::unique_ptr<testing::ServeProcess> serve;
};

TEST_F(ServeAccountTest, SignInWithTheDevelopmentCodeThenSignOutKeepsLocalData) {
  // This task is made while signed out. The end of the test checks it survives sign-out.
  ASSERT_EQ(call("createInboxTask", {{"title", "Made before signing in"}}).first, 200);
  // The event reader is opened before sign-in, so it catches the sync state changes that sign-in
  // causes.
  testing::EventReader events(serve->host(), serve->port(), serve->token());

  const auto [status, requested] = call("requestCode", {{"email", "ann@example.com"}});
  ASSERT_EQ(status, 200) << requested;
  // Only the development code leaves the host.
  ASSERT_EQ(requested["result"].size(), 1u) << requested;
  const std::string code = requested["result"]["debug_code"];
  // The development code is six characters long.
  EXPECT_EQ(code.size(), 6u);

  // A successful login returns null as its result. The session itself arrives as a change event.
  const auto [login_status, login] = call("login", {{"email", "ann@example.com"}, {"code", code}});
  ASSERT_EQ(login_status, 200) << login;
  EXPECT_TRUE(login["result"].is_null());

  // The sign-in's sync is seen by the page going "syncing" and back to "idle".
  auto state_is = [](const char* value) {
    return [value](const testing::ServerEvent& e) {
      return e.name == "change" && e.data["member"] == "syncState" && e.data["value"] == value;
    };
  };
  EXPECT_TRUE(events.wait_for(state_is("syncing")));
  EXPECT_TRUE(events.wait_for(state_is("idle")));
  const auto session = events.wait_for([](const testing::ServerEvent& e) {
    return e.name == "change" && e.data["member"] == "session" && e.data["value"].is_object();
  });
  ASSERT_TRUE(session);
  EXPECT_EQ(session->data["value"]["user"]["email"], "ann@example.com");
  // No event sent to the page may contain the vault key or a "token" field.
  for (const auto& e : events.events()) {
    const auto text = e.data.dump();
    EXPECT_EQ(text.find("vault_key"), std::string::npos);
    EXPECT_EQ(text.find("\"token\""), std::string::npos);
  }

  ASSERT_EQ(call("logout", nlohmann::json::object()).first, 200);
  httplib::Client c(serve->host(), serve->port());
  // After logout the session is null and the sync state is idle. The one local task is still
  // there.
  const auto state = nlohmann::json::parse(c.Get("/api/state", {{"X-Wendrix-Token", serve->token()}})->body);
  EXPECT_TRUE(state["session"].is_null());
  EXPECT_EQ(state["syncState"], "idle");
  ASSERT_EQ(state["tasks"].size(), 1u);
  EXPECT_EQ(state["tasks"][0]["title"], "Made before signing in");
}

TEST_F(ServeAccountTest, AWrongCodeFailsWithTheServersDetail) {
  ASSERT_EQ(call("requestCode", {{"email", "bob@example.com"}}).first, 200);
  // The code "000000" is wrong here. The server's detail comes back unchanged as the error with
  // status 400.
  const auto [status, body] = call("login", {{"email", "bob@example.com"}, {"code", "000000"}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"], "Invalid code");
}

TEST_F(ServeAccountTest, SyncNowAnswersWhenTheSyncHasEnded) {
  const auto code = call("requestCode", {{"email", "cy@example.com"}}).second["result"]["debug_code"];
  ASSERT_EQ(call("login", {{"email", "cy@example.com"}, {"code", code}}).first, 200);
  // syncNow answers only once the sync has ended, so the state read straight after it is already
  // idle without waiting.
  ASSERT_EQ(call("syncNow", nlohmann::json::object()).first, 200);
  httplib::Client c(serve->host(), serve->port());
  const auto state = nlohmann::json::parse(c.Get("/api/state", {{"X-Wendrix-Token", serve->token()}})->body);
  EXPECT_EQ(state["syncState"], "idle");
}

}  // namespace
}  // namespace wendrix
