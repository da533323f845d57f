// Two wendrix-server processes on one database, as behind a load balancer: whatever server a
// request reaches, sessions, codes, acceptance and cursors behave as with one server.
// On a SQLite file (one machine) and on PostgreSQL (several machines).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "http_client.h"
#include "server/base64url.h"
#include "server_process.h"
#include "test_database.h"
#include "test_support.h"

namespace wendrix::server::testing {
namespace {

using nlohmann::json;

// One record in the sync wire format; only the id, the time and the ciphertext vary between calls.
json wire(const std::string& id, const std::string& updated_at, const std::string& ciphertext = "c2VhbGVk") {
  return json{{"id", id},          {"kind", "note"},  {"parent_id", nullptr},     {"ciphertext", ciphertext},
              {"nonce", "bm9uY2U"}, {"revision", "r"}, {"updated_at", updated_at}, {"deleted", false}};
}

class TwoServersTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A backend that cannot be prepared fails the test. FAIL() returns from SetUp, so no server is
  // started.
  void SetUp() override {
    try {
      db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    // ServerProcess removes any WENDRIX_SERVER_KEY from the environment, so both servers take
    // their key from the same file.
    std::vector<std::string> args = {"--dev"};
    for (const std::string& a : db_->server_args()) args.push_back(a);
    // The first creates the key file; the second reads it (as a deployment copies it).
    a_ = std::make_unique<ServerProcess>(args);
    // The first server has printed its listening line before the second starts, so the key file
    // exists by then.
    ASSERT_NE(a_->port(), 0) << a_->stderr_text();
    b_ = std::make_unique<ServerProcess>(args);
    ASSERT_NE(b_->port(), 0) << b_->stderr_text();
  }

  // Server 0 or 1.
  int port(int i) const { return i % 2 == 0 ? a_->port() : b_->port(); }

  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<ServerProcess> a_;
  std::unique_ptr<ServerProcess> b_;
};

TEST_P(TwoServersTest, AccountsSessionsAndCodesAreShared) {
  HttpClient a(port(0));
  HttpClient b(port(1));
  // Development mode returns the code in the answer. It is requested through one server and
  // verified through the other.
  const std::string code = a.post("/api/auth/request-code/", {{"email", "both@example.com"}}).body["debug_code"];
  const Answer verified = b.post("/api/auth/verify-code/", {{"email", "both@example.com"}, {"code", code}});
  ASSERT_EQ(verified.status, 200) << verified.detail();
  const std::string token = verified.body["token"];

  const Answer me = a.get("/api/auth/me/", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"], verified.body["user"]);
  EXPECT_EQ(me.body["vault_key"], verified.body["vault_key"]);
  // Used once, on either server.
  EXPECT_EQ(a.post("/api/auth/verify-code/", {{"email", "both@example.com"}, {"code", code}}).status, 400);
  // A later sign-in through the other server finds the same account.
  const json again = sign_in(a, "both@example.com");
  EXPECT_EQ(again["user"], verified.body["user"]);
  EXPECT_EQ(again["vault_key"], verified.body["vault_key"]);
}

TEST_P(TwoServersTest, WrongCodesAreCountedAcrossServersEvenAtOnce) {
  HttpClient first(port(0));
  const std::string code = first.post("/api/auth/request-code/", {{"email", "guess@example.com"}}).body["debug_code"];
  // Chooses a code that cannot equal the real one.
  const std::string wrong = code == "000000" ? "999999" : "000000";
  constexpr int kTries = 10;
  std::vector<Answer> answers(kTries);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTries; ++i) {
    // Ten threads post the same wrong code at once, split between the two servers by the parity of
    // i.
    threads.emplace_back([&, i] {
      HttpClient http(port(i));
      answers[i] = http.post("/api/auth/verify-code/", {{"email", "guess@example.com"}, {"code", wrong}});
    });
  }
  for (auto& t : threads) t.join();
  int invalid = 0;
  int locked = 0;
  for (const Answer& a : answers) {
    if (a.status == 400 && a.detail() == "Invalid code") ++invalid;
    if (a.status == 429 && a.detail() == "Too many wrong codes, request a new one") ++locked;
  }
  // Across both servers and under concurrency, exactly four attempts count as wrong and the rest
  // find the code locked. Once locked, even the right code gets 429.
  EXPECT_EQ(invalid, 4);
  EXPECT_EQ(locked, kTries - 4);
  HttpClient second(port(1));
  EXPECT_EQ(second.post("/api/auth/verify-code/", {{"email", "guess@example.com"}, {"code", code}}).status, 429);
}

TEST_P(TwoServersTest, PushesThroughBothArePulledExactlyOnceThroughBoth) {
  std::string alice;
  std::string bob;
  {
    HttpClient a(port(0));
    alice = sign_in(a, "alice@example.com").value("token", "");
    HttpClient b(port(1));
    bob = sign_in(b, "bob@example.com").value("token", "");
  }
  ASSERT_FALSE(alice.empty());
  ASSERT_FALSE(bob.empty());

  // 4 pushers × 15 pushes × 8 records = 480 records for each of the two accounts.
  constexpr int kPushers = 4;
  constexpr int kPushes = 15;
  constexpr int kPerPush = 8;
  std::atomic<int> running{kPushers};
  std::atomic<int> failed_pushes{0};

  // Alice's reader pulls small pages, alternating servers, while the pushes go on.
  std::vector<std::string> seen;
  std::vector<long long> cursors;
  std::thread reader([&] {
    // Pulls pages of 5, alternating between servers. The 100000-round bound only keeps a broken
    // server from looping forever.
    HttpClient servers[2] = {HttpClient(port(0)), HttpClient(port(1))};
    std::string cursor;
    for (int round = 0; round < 100000; ++round) {
      // This is read before the request, so a page without more only ends the loop if every push
      // had already finished when it was asked for.
      const bool last = running.load() == 0;
      const std::string path = "/api/sync/?limit=5" + (cursor.empty() ? "" : "&since=" + cursor);
      const Answer page = servers[round % 2].get(path, alice);
      ASSERT_EQ(page.status, 200) << page.detail();
      for (const json& r : page.body["records"]) seen.push_back(r["id"]);
      cursor = page.body["cursor"];
      // Each cursor is parsed as an integer so the whole sequence can be checked for order.
      cursors.push_back(std::stoll(cursor));
      if (last && !page.body["has_more"].get<bool>()) break;
    }
  });
  std::vector<std::thread> pushers;
  for (int t = 0; t < kPushers; ++t) {
    pushers.emplace_back([&, t] {
      HttpClient servers[2] = {HttpClient(port(0)), HttpClient(port(1))};
      for (int p = 0; p < kPushes; ++p) {
        json alice_records = json::array();
        json bob_records = json::array();
        for (int k = 0; k < kPerPush; ++k) {
          const std::string id = std::to_string(t) + "-" + std::to_string(p) + "-" + std::to_string(k);
          alice_records.push_back(wire(id, "2026-01-01T00:00:00.000Z"));
          bob_records.push_back(wire("bob-" + id, "2026-01-01T00:00:00.000Z"));
        }
        // Each push alternates servers, and the second account's push in the same round goes
        // through the other server.
        if (servers[(t + p) % 2].post("/api/sync/", {{"records", alice_records}}, alice).status != 200) ++failed_pushes;
        if (servers[(t + p + 1) % 2].post("/api/sync/", {{"records", bob_records}}, bob).status != 200) ++failed_pushes;
      }
      --running;
    });
  }
  for (auto& t : pushers) t.join();
  reader.join();

  EXPECT_EQ(failed_pushes.load(), 0);
  EXPECT_TRUE(std::is_sorted(cursors.begin(), cursors.end())) << "the cursor never moves back";
  // Exactly 480 ids with no repeats, none belonging to the other account, means every record
  // arrived once and only to its owner.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kPushers * kPushes * kPerPush)) << "a record was missed or repeated";
  const std::set<std::string> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), seen.size());
  for (const std::string& id : distinct) EXPECT_EQ(id.rfind("bob-", 0), std::string::npos) << id;
}

TEST_P(TwoServersTest, TheLatestVersionWinsWhicheverServerTookIt) {
  HttpClient a(port(0));
  const std::string token = sign_in(a, "clock@example.com").value("token", "");
  // Versions of one record pushed at once through both servers, in no particular order.
  constexpr int kVersions = 12;
  std::vector<std::thread> threads;
  for (int v = 0; v < kVersions; ++v) {
    threads.emplace_back([&, v] {
      HttpClient http(port(v));
      char at[32];
      std::snprintf(at, sizeof at, "2026-01-01T00:00:%02d.000Z", v);
      // The answers are not checked; only the state pulled afterwards counts.
      http.post("/api/sync/", {{"records", {wire("x", at, "dmVyc2lvbg")}}}, token);
    });
  }
  for (auto& t : threads) t.join();
  for (int s = 0; s < 2; ++s) {
    HttpClient http(port(s));
    const Answer pulled = http.get("/api/sync/", token);
    ASSERT_EQ(pulled.body["records"].size(), 1u);
    // Both servers must report only the :11 version, whichever server accepted it.
    EXPECT_EQ(pulled.body["records"][0]["updated_at"], "2026-01-01T00:00:11.000Z");
  }
}

class StartingTogetherTest : public ::testing::TestWithParam<Backend> {};

TEST_P(StartingTogetherTest, ServersWithDifferentKeysOnANewDatabaseNeverBothServe) {
  TempDir dir;
  std::unique_ptr<TestDatabase> db;
  try {
    db = std::make_unique<TestDatabase>(GetParam(), dir);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  std::unique_ptr<ServerProcess> servers[2];
  std::thread starting[2];
  for (int i = 0; i < 2; ++i) {
    starting[i] = std::thread([&, i] {
      // The two keys are 32 bytes of 'a' and of 'b', so they always differ.
      const std::string key = base64url_encode(std::string(32, static_cast<char>('a' + i)));
      servers[i] = std::make_unique<ServerProcess>(db->server_args(), std::vector<std::pair<std::string, std::string>>{
                                                                        {"WENDRIX_SERVER_KEY", key}});
    });
  }
  for (auto& t : starting) t.join();
  // The two servers start at the same moment on a new database; exactly one may bind its port.
  const int serving = (servers[0]->port() != 0) + (servers[1]->port() != 0);
  EXPECT_EQ(serving, 1);
  // Whichever server has port 0 is the refused one, and it must name the key mismatch.
  const ServerProcess& refused = servers[0]->port() == 0 ? *servers[0] : *servers[1];
  EXPECT_NE(refused.stderr_text().find("the server key does not match this database"), std::string::npos)
      << refused.stderr_text();
}

// Runs each suite once for each backend in kBackends.
INSTANTIATE_TEST_SUITE_P(Backends, TwoServersTest, kBackends, backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, StartingTogetherTest, kBackends, backend_name);

}  // namespace
}  // namespace wendrix::server::testing
