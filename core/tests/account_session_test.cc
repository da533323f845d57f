// The account session on its own, over a real SQLite file, the shared vault
// key and an in-memory credential store: what it keeps, in which order, and
// what another process on the same data directory sees of it.
#include "core/account_session.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <optional>

#include "core/tests/raw_http_endpoint.h"
#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;

class AccountSessionTest : public testing::StoreTest {
 protected:
  AccountSessionTest() {
    store->bootstrap();  // a workspace with rows sealed under the device key
    LocalDatabase::Transaction tx(*own_db);
    key.load();
    tx.commit();
    account.attach(nullptr, &sessions);
  }

  nlohmann::json session_with(const std::string& token, const std::string& vault_key) {
    return {{"token", token}, {"vault_key", vault_key}, {"user", {{"id", 7}}}};
  }

  std::unique_ptr<LocalDatabase> own_db = LocalDatabase::open(dir.path() / "wendrix.db");
  SharedVaultKey key{*own_db, *credentials};
  SessionStore sessions{*credentials, nullptr};
  int session_changes = 0;
  // What another process would read at the moment the key changed.
  std::optional<nlohmann::json> stored_at_switch;
  AccountSession account{*own_db, key, clock,
                         {[this] { ++session_changes; }, [this] { stored_at_switch = sessions.load(); }}};
};

TEST_F(AccountSessionTest, SignInStoresTheSessionBeforeTheKeySwitchAndReSealsTheRows) {
  const auto alice = session_with("t-alice", generate_vault_key());
  account.sign_in(alice);
  EXPECT_EQ(account.session(), alice);
  EXPECT_EQ(session_changes, 1);
  // A process that sees the switch finds the session that made it.
  EXPECT_EQ(stored_at_switch, alice);
  EXPECT_EQ(credentials->read(kVaultKeyItem), alice["vault_key"].get<std::string>());
  // Another process follows: the rows it reads again open under the account's key.
  store->reload_local();
  ASSERT_EQ(store->folders().size(), 1u);
  EXPECT_EQ(store->folders()[0].name, "Personal");
  EXPECT_EQ(store->task_sections().size(), 2u);
}

TEST_F(AccountSessionTest, FollowingTheStoredSessionReportsOnlyAChange) {
  EXPECT_FALSE(account.follow_stored()) << "nothing stored, nothing held";
  const auto bob = session_with("t-bob", generate_vault_key());
  sessions.save(bob);  // another process signed in
  EXPECT_TRUE(account.follow_stored());
  EXPECT_EQ(account.session(), bob);
  EXPECT_FALSE(account.follow_stored());
  sessions.clear();  // and out again
  EXPECT_TRUE(account.follow_stored());
  EXPECT_EQ(account.session(), std::nullopt);
  EXPECT_EQ(session_changes, 2);
}

TEST_F(AccountSessionTest, SignOutForgetsTheSessionHereAndInTheStore) {
  account.sign_in(session_with("t-carol", generate_vault_key()));
  EXPECT_EQ(account.sign_out(), "t-carol");
  EXPECT_EQ(account.session(), std::nullopt);
  EXPECT_EQ(sessions.load(), std::nullopt);
  // The key stays: the rows remain sealed under the account's key.
  EXPECT_EQ(credentials->read(kVaultKeyItem), stored_at_switch.value()["vault_key"].get<std::string>());
}

TEST_F(AccountSessionTest, EndingTheSessionOnTheServerLeavesTheLoopFreeWhileTheServerIsSilent) {
  std::atomic<bool> asked{false};
  testing::RawHttpEndpoint silent([&](testing::RawHttpEndpoint::Connection& connection) {
    asked = connection.head().starts_with("POST /api/auth/logout/") &&
            connection.head().find("Token t-erin") != std::string::npos;
    connection.wait_for_close(10s);
  });
  ApiClient api(silent.url());
  account.attach(&api, &sessions);
  account.sign_in(session_with("t-erin", generate_vault_key()));
  const auto token = account.sign_out();
  ASSERT_EQ(token, "t-erin");
  EXPECT_EQ(sessions.load(), std::nullopt);

  // Work queued behind the request runs while it waits, not after it: the loop is not held.
  asio::io_context io;
  std::optional<std::chrono::steady_clock::time_point> other_work_at;
  std::optional<std::chrono::steady_clock::time_point> ended_at;
  asio::co_spawn(io, account.end_on_server(*token), [&](std::exception_ptr failure) {
    EXPECT_FALSE(failure) << "never throws";
    ended_at = std::chrono::steady_clock::now();
  });
  asio::post(io, [&] { other_work_at = std::chrono::steady_clock::now(); });
  io.run();
  ASSERT_TRUE(other_work_at);
  ASSERT_TRUE(ended_at) << "the wait is bounded";
  // The silent server holds the request for the whole wait.
  EXPECT_GT(*ended_at - *other_work_at, AccountSession::kSignOutWait / 2);
  EXPECT_TRUE(asked);
}

TEST_F(AccountSessionTest, AStoredSessionIsAdoptedWithItsKey) {
  EXPECT_FALSE(account.adopt_stored());
  const auto dave = session_with("t-dave", generate_vault_key());
  sessions.save(dave);
  EXPECT_TRUE(account.adopt_stored());
  EXPECT_EQ(account.session(), dave);
  EXPECT_EQ(credentials->read(kVaultKeyItem), dave["vault_key"].get<std::string>());
  // Without a vault key the account request completes it; without a server there is none.
  sessions.save({{"token", "t-erin"}});
  EXPECT_THROW(account.adopt_stored(), std::runtime_error);
  EXPECT_EQ(account.session(), (nlohmann::json{{"token", "t-erin"}})) << "what was adopted before the failure";
}

}  // namespace
}  // namespace wendrix
