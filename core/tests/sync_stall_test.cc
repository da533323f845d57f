// A server that stalls after the response head ends that sync in "error"
// within the client's stall limit instead of holding it for ever, and the
// next sync runs (a sync in flight would swallow every later one).
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/api_client.h"
#include "core/network_status.h"
#include "core/session_store.h"
#include "core/tests/raw_http_endpoint.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpEndpoint;

TransferLimits short_stall() {
  TransferLimits limits;
  limits.stall = 500ms;
  return limits;
}

class SyncStallTest : public testing::StoreTest {
 protected:
  SyncStallTest() { store->attach_account_services({io.get_executor(), &api, &sessions, &network}); }

  template <class T>
  T run(asio::awaitable<T> work) {
    auto result = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return result.get();
  }

  // Until `stall` is cleared, every answer is a head and then nothing.
  void answer(RawHttpEndpoint::Connection& connection) {
    if (stall) {
      connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n{");
      client_gave_up = connection.wait_for_close(20s);  // bounded: the endpoint gives up after 20 s
      return;
    }
    const bool push = connection.head().rfind("POST ", 0) == 0;
    const std::string body = push ? R"({"accepted":[]})" : R"({"records":[],"cursor":"c1"})";
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    connection.wait_for_close(5s);
  }

  std::atomic<bool> stall{true};
  std::atomic<bool> client_gave_up{false};
  RawHttpEndpoint endpoint{[this](RawHttpEndpoint::Connection& c) { answer(c); }};
  ApiClient api{endpoint.url(), short_stall()};
  SessionStore sessions{*credentials, nullptr};
  ManualNetworkStatus network;
  asio::io_context io;
};

TEST_F(SyncStallTest, StalledAnswerEndsTheSyncAndTheNextOneRuns) {
  store->bootstrap();
  io.restart();
  io.run();
  db->exec("UPDATE records SET dirty = 0");
  const nlohmann::json session = {
      {"token", "tok-1"}, {"vault_key", *credentials->read(kVaultKeyItem)}, {"user", {{"id", 7}}}};

  run(store->login(session));  // waits for its sync
  EXPECT_EQ(store->sync_state(), "error");
  for (int i = 0; i < 500 && !client_gave_up; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(client_gave_up) << "the endpoint, not the client, ended the stalled exchange";
  EXPECT_FALSE(db->get_meta("syncCursor"));

  stall = false;
  run(store->sync_now());
  EXPECT_EQ(store->sync_state(), "idle");
  EXPECT_EQ(db->get_meta("syncCursor").value_or(""), "\"c1\"");  // stored as JSON text
}

}  // namespace
}  // namespace wendrix
