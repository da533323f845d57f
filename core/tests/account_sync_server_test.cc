// Sign-in and sync between devices through the real wendrix-server on loopback.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <sstream>

#include "core/api_client.h"
#include "core/envelope.h"
#include "core/session_store.h"
#include "core/task_rules.h"
#include "core/tests/store_fixture.h"
#include "server/tests/server_process.h"

namespace wendrix {
namespace {

using server::testing::ServerProcess;

// One device: its own data directory, credentials, clock and store, talking to
// the server at `port`.
struct Device {
  explicit Device(int port, std::int64_t start_ms) : clock(start_ms), credentials(make_memory_credential_store()) {
    sessions = std::make_unique<SessionStore>(*credentials, nullptr);
    connect(port);
    open();
  }
  void connect(int port) {
    api = std::make_unique<ApiClient>("http://127.0.0.1:" + std::to_string(port) + "/");
    if (store) attach();
  }
  void attach() { store->attach_account_services({io.get_executor(), api.get(), sessions.get(), &network}); }
  void open() {
    store.reset();
    db.reset();
    db = LocalDatabase::open(dir.path() / "wendrix.db");
    store = std::make_unique<WorkspaceStore>(*db, *credentials, clock, "en-US");
    attach();
    store->bootstrap();
    drain();
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    auto f = asio::co_spawn(io, std::move(work), asio::use_future);
    io.restart();
    io.run();
    return f.get();
  }
  // Finishes the syncs that writes asked for.
  void drain() {
    io.restart();
    io.run();
  }
  nlohmann::json sign_in(const std::string& email) {
    const auto answer = run(api->request_code(email));
    const auto session = run(api->verify_code(email, answer.at("debug_code").get<std::string>()));
    run([](WorkspaceStore& s, nlohmann::json sess) -> asio::awaitable<int> {
      co_await s.login(std::move(sess));
      co_return 0;
    }(*store, session));
    return session;
  }
  std::string sync() {
    run([](WorkspaceStore& s) -> asio::awaitable<int> {
      co_await s.sync_now();
      co_return 0;
    }(*store));
    return store->sync_state();
  }
  const Task* task_titled(const std::string& title) const {
    for (const auto& t : store->tasks()) {
      if (t.title.value == title) return &t;
    }
    return nullptr;
  }

  testing::TempDir dir;
  ManualClock clock;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<SessionStore> sessions;
  ManualNetworkStatus network;
  asio::io_context io;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<LocalDatabase> db;
  std::unique_ptr<WorkspaceStore> store;
};

class AccountSyncServerTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStart = 1767225600000;  // 2026-01-01

  void SetUp() override { start_server(); }
  void start_server() {
    server = std::make_unique<ServerProcess>(std::vector<std::string>{
        "--db", (server_dir.path() / "server.db").string(), "--dev", "--key-file",
        (server_dir.path() / "server.key").string()});
    ASSERT_NE(server->port(), 0) << server->stderr_text();
  }
  std::string server_files() {
    std::ostringstream all;
    for (const char* name : {"server.db", "server.db-wal"}) {
      std::ifstream in(server_dir.path() / name, std::ios::binary);
      all << in.rdbuf();
    }
    return all.str();
  }

  testing::TempDir server_dir;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(AccountSyncServerTest, TaskMadeOnOneDeviceAppearsOnTheOther) {
  Device a(server->port(), kStart);
  Device b(server->port(), kStart + 1000);
  a.sign_in("ann@example.com");
  b.sign_in("ann@example.com");
  EXPECT_EQ(a.store->sync_state(), "idle");

  a.clock.advance(5000);
  a.store->create_inbox_task("Renew the passport");
  a.drain();  // the write's own sync
  EXPECT_EQ(a.db->dirty_records().size(), 0u);
  EXPECT_EQ(b.sync(), "idle");
  ASSERT_TRUE(b.task_titled("Renew the passport"));
  EXPECT_EQ(server_files().find("Renew the passport"), std::string::npos);
  EXPECT_EQ(server_files().find(*a.credentials->read(kVaultKeyItem)), std::string::npos);
}

TEST_F(AccountSyncServerTest, EditsMadeWhileTheServerIsDownConvergeOnTheLatest) {
  // Which device reaches the server first once it is back must not matter.
  for (const bool later_first : {false, true}) {
    SCOPED_TRACE(later_first ? "later edit pushed first" : "earlier edit pushed first");
    Device a(server->port(), kStart);
    Device b(server->port(), kStart);
    const std::string email = later_first ? "late@example.com" : "early@example.com";
    a.sign_in(email);
    const auto id = *a.store->create_inbox_task("Draft");
    a.drain();
    b.sign_in(email);
    ASSERT_TRUE(b.task_titled("Draft"));

    server->stop();
    a.clock.set(kStart + 10000);
    b.clock.set(kStart + 20000);
    TaskPatch from_a;
    from_a.title = Field<std::string>::of("Edited on A");
    TaskPatch from_b;
    from_b.title = Field<std::string>::of("Edited on B");
    a.store->update_task(id, from_a);
    b.store->update_task(id, from_b);
    a.drain();
    b.drain();
    EXPECT_EQ(a.store->sync_state(), "error");
    EXPECT_EQ(b.store->sync_state(), "error");

    start_server();
    a.connect(server->port());
    b.connect(server->port());
    Device& first = later_first ? b : a;
    Device& second = later_first ? a : b;
    EXPECT_EQ(first.sync(), "idle");
    EXPECT_EQ(second.sync(), "idle");
    EXPECT_EQ(first.sync(), "idle");
    for (Device* d : {&a, &b}) {
      ASSERT_TRUE(d->store->find_task(id));
      EXPECT_EQ(d->store->find_task(id)->title.value, "Edited on B");
      EXPECT_EQ(d->db->dirty_records().size(), 0u);
    }
  }
}

TEST_F(AccountSyncServerTest, SigningInReSealsLocalDataUnderTheAccountKeyAndPushesIt) {
  Device a(server->port(), kStart);
  a.store->create_inbox_task("Local before sign-in");
  a.store->capture_clipboard("copied before sign-in");
  // One record that no key of this device opens.
  a.db->put_record({"task:foreign", "foreign", "task", kInboxSectionId, "AAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                    "AAAAAAAAAAAAAAAA", "r", "2026-01-01T00:00:00.000Z", std::nullopt, false, 0});
  std::map<std::string, std::string> before;
  a.db->for_each_record([&](const Record& r) { before[r.pk] = r.ciphertext; });
  const auto old_key = *a.credentials->read(kVaultKeyItem);

  const auto session = a.sign_in("bob@example.com");
  EXPECT_EQ(*a.credentials->read(kVaultKeyItem), session["vault_key"].get<std::string>());
  EXPECT_NE(old_key, session["vault_key"].get<std::string>());
  a.db->for_each_record([&](const Record& r) {
    if (r.pk == "task:foreign") {
      EXPECT_EQ(r.ciphertext, before[r.pk]);  // unreadable: left as it was
    } else {
      EXPECT_NE(r.ciphertext, before[r.pk]) << r.pk;
      EXPECT_EQ(r.dirty, 0) << r.pk;  // re-sealed, marked dirty, then pushed
    }
  });
  ASSERT_TRUE(a.task_titled("Local before sign-in"));
  ASSERT_EQ(a.store->clipboard_items().size(), 1u);
  EXPECT_EQ(a.store->clipboard_items()[0].text, "copied before sign-in");

  Device b(server->port(), kStart);
  b.sign_in("bob@example.com");
  EXPECT_TRUE(b.task_titled("Local before sign-in"));
  EXPECT_TRUE(b.store->clipboard_items().empty());  // the history never leaves the device
}

TEST_F(AccountSyncServerTest, InterruptionBeforeTheKeyWasStoredIsRepairedAtTheNextStart) {
  Device a(server->port(), kStart);
  const auto old_key = *a.credentials->read(kVaultKeyItem);
  a.store->create_inbox_task("Survives the crash");
  a.sign_in("cat@example.com");
  // As if the process died after the re-seal transaction, before the key was stored.
  a.credentials->write(kVaultKeyItem, old_key);
  a.open();
  EXPECT_TRUE(a.task_titled("Survives the crash"));
  EXPECT_NE(*a.credentials->read(kVaultKeyItem), old_key);
}

TEST_F(AccountSyncServerTest, StoredSessionWithoutKeyIsCompletedByOneAccountRequest) {
  Device a(server->port(), kStart);
  auto session = a.sign_in("dan@example.com");
  session.erase("vault_key");
  a.sessions->save(session);
  a.open();
  const auto stored = a.sessions->load();
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["token"], session["token"]);
  EXPECT_TRUE(stored->contains("vault_key"));
  EXPECT_EQ(a.store->sync_state(), "idle");
}

TEST_F(AccountSyncServerTest, SignOutKeepsLocalDataAndStopsSyncing) {
  Device a(server->port(), kStart);
  a.sign_in("eve@example.com");
  a.store->create_inbox_task("Still here");
  a.drain();
  a.store->logout();
  EXPECT_FALSE(a.sessions->load());
  EXPECT_EQ(a.store->sync_state(), "idle");
  a.open();
  EXPECT_TRUE(a.task_titled("Still here"));
  EXPECT_FALSE(a.store->session());
  a.store->create_inbox_task("Offline work");
  a.drain();
  EXPECT_EQ(a.db->dirty_records().size(), 1u);  // nothing pushed without a session
}

TEST_F(AccountSyncServerTest, AStoppedServerIsASyncErrorAndLosesNothing) {
  Device a(server->port(), kStart);
  a.sign_in("fay@example.com");
  server->stop();
  a.store->create_inbox_task("Written while the server is away");
  a.drain();
  EXPECT_EQ(a.store->sync_state(), "error");
  EXPECT_EQ(a.db->dirty_records().size(), 1u);
  start_server();
  a.connect(server->port());
  EXPECT_EQ(a.sync(), "idle");
  EXPECT_EQ(a.db->dirty_records().size(), 0u);
}

}  // namespace
}  // namespace wendrix
