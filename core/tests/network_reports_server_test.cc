// The platform's network reports reach the store as the fronts wire them
// (follow_network_reports), against the real wendrix-server on loopback: a
// lost network is "offline" at once, a regained one syncs what waited.
#include "core/network_reports.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <string>
#include <thread>
#include <vector>

#include "core/api_client.h"
#include "core/session_store.h"
#include "core/tests/store_fixture.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

using server::testing::ServerProcess;

// A monitor that reports whatever it is told, as GLib's does on every route
// change, even when the network stays as it was.
class ScriptedNetwork final : public NetworkStatus {
 public:
  bool online() const override { return online_; }
  void on_change(std::function<void(bool)> callback) override { callback_ = std::move(callback); }
  void report(bool online) {
    online_ = online;
    if (callback_) callback_(online);
  }

 private:
  bool online_ = true;
  std::function<void(bool)> callback_;
};

class NetworkReportsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_NE(server.port(), 0) << server.stderr_text();
    store->attach_account_services({io.get_executor(), &api, &sessions, &network});
    store->bootstrap();
    follow_network_reports(network, *store, io.get_executor());
    store->set_change_listener([this](std::string_view member, std::optional<std::string_view>) {
      if (member == "syncState") states.push_back(store->sync_state());
    });
    const auto code = run(api.request_code("ann@example.com")).at("debug_code").get<std::string>();
    const auto session = run(api.verify_code("ann@example.com", code));
    run([](WorkspaceStore& s, nlohmann::json sess) -> asio::awaitable<int> {
      co_await s.login(std::move(sess));
      co_return 0;
    }(*store, session));
    ASSERT_EQ(store->sync_state(), "idle");
    states.clear();
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    auto f = asio::co_spawn(io, std::move(work), asio::use_future);
    settle();
    return f.get();
  }
  void settle() {
    io.restart();
    io.run();
  }

  testing::TempDir server_dir;
  ServerProcess server{{"--db", (server_dir.path() / "server.db").string(), "--dev", "--key-file",
                        (server_dir.path() / "server.key").string()}};
  ApiClient api{"http://127.0.0.1:" + std::to_string(server.port())};
  SessionStore sessions{*credentials, nullptr};
  ScriptedNetwork network;
  asio::io_context io;
  std::vector<std::string> states;  // every syncState the store went through
};

TEST_F(NetworkReportsTest, LostIsOfflineAtOnceAndRegainedPushesWhatWaited) {
  network.report(false);
  settle();
  EXPECT_EQ(states, std::vector<std::string>{"offline"});

  // A write while offline stays local and dirty.
  tick();
  const auto id = store->create_inbox_task("Written on the train");
  ASSERT_TRUE(id);
  settle();
  EXPECT_EQ(store->sync_state(), "offline");
  EXPECT_EQ(db->dirty_records().size(), 1u);

  states.clear();
  network.report(true);
  settle();
  EXPECT_EQ(states, (std::vector<std::string>{"syncing", "idle"}));
  EXPECT_TRUE(db->dirty_records().empty());
}

TEST_F(NetworkReportsTest, ReportsThatChangeNothingAskForNothing) {
  // Route changes while online: no sync.
  network.report(true);
  network.report(true);
  settle();
  EXPECT_TRUE(states.empty());

  // Offline twice: one change; back online twice: one sync.
  network.report(false);
  network.report(false);
  network.report(true);
  network.report(true);
  settle();
  EXPECT_EQ(states, (std::vector<std::string>{"offline", "syncing", "idle"}));
}

TEST_F(NetworkReportsTest, ReportsFromAnotherThreadReachTheStoreOnItsLoop) {
  // GLib reports on its own main context's thread.
  std::thread([this] { network.report(false); }).join();
  EXPECT_TRUE(states.empty());  // nothing touched the store off its loop
  settle();
  EXPECT_EQ(store->sync_state(), "offline");
}

}  // namespace
}  // namespace wendrix
