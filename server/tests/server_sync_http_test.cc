// Black-box tests of push and pull against the real wendrix-server binary on 127.0.0.1,
// on a SQLite file and on a PostgreSQL database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "core/clock.h"

#include "http_client.h"
#include "server_process.h"
#include "test_database.h"
#include "test_support.h"

namespace wendrix::server::testing {
namespace {

using nlohmann::json;

// Builds one record in the JSON shape that push accepts and pull returns. parent_id is null and
// deleted is false, and ciphertext and nonce default to fixed short strings, so each test sets
// only the fields it exercises.
json wire(const std::string& id, const std::string& updated_at, const std::string& revision,
          const std::string& ciphertext = "c2VhbGVk", const std::string& kind = "note") {
  return json{{"id", id},         {"kind", kind},         {"parent_id", nullptr},     {"ciphertext", ciphertext},
              {"nonce", "bm9uY2U"}, {"revision", revision}, {"updated_at", updated_at}, {"deleted", false}};
}

// Each test gets a fresh temporary directory, database, server process and two signed-in users, so
// no state carries over between tests or between backends.
class ServerSyncHttpTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    try {
      // A TestDatabase constructor that throws becomes a test failure that carries its message.
      // FAIL returns from SetUp, so no server is started on a database that does not exist.
      db_ = std::make_unique<TestDatabase>(current_backend(), dir_);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    server_ = std::make_unique<ServerProcess>(server_args(*db_));
    // Port 0 is treated as a server that did not start, and its stderr is printed to explain why.
    ASSERT_NE(server_->port(), 0) << server_->stderr_text();
    http_ = std::make_unique<HttpClient>(server_->port());
    // value("token", "") gives an empty string when sign-in returned no token, which the two
    // assertions below catch.
    alice_ = sign_in(*http_, "alice@example.com").value("token", "");
    bob_ = sign_in(*http_, "bob@example.com").value("token", "");
    ASSERT_FALSE(alice_.empty());
    ASSERT_FALSE(bob_.empty());
  }

  // "--dev" comes first, then the backend's own arguments, then any extra options a test needs,
  // such as a smaller pull page.
  static std::vector<std::string> server_args(const TestDatabase& db, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--dev"};
    for (const std::string& a : db.server_args()) args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  Answer push(const std::string& token, json records) {
    // Wraps the records as {"records": [...]} and posts them as the user the token belongs to.
    return http_->post("/api/sync/", {{"records", std::move(records)}}, token);
  }

  Answer pull(const std::string& token, const std::optional<std::string>& since = std::nullopt) {
    // Without since, the pull starts from the beginning; with it, the cursor text is appended to
    // the query string.
    return http_->get(since ? "/api/sync/?since=" + *since : "/api/sync/", token);
  }

  // The ciphertexts of a pull, in order.
  static std::vector<std::string> ciphertexts(const Answer& pulled) {
    std::vector<std::string> out;
    // Keeps the records array as returned, so the order is the server's pull order.
    for (const json& r : pulled.body["records"]) out.push_back(r["ciphertext"]);
    return out;
  }

  // Declared first, so it is built before the database and server that use files in it, and
  // destroyed after them, because members are destroyed in reverse order.
  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<HttpClient> http_;
  std::string alice_;
  std::string bob_;
};

TEST_P(ServerSyncHttpTest, PushedRecordsComeBackAsSentWithServerTime) {
  // Record b has a kind the server has no special case for, a parent and deleted set, so the round
  // trip shows these fields stored as sent.
  json child = wire("b", "2026-03-01T10:00:00.000Z", "r2", "Y2hpbGQ", "future_kind");
  child["parent_id"] = "a";
  child["deleted"] = true;
  const Answer pushed = push(alice_, {wire("a", "2026-03-01T10:00:00.000Z", "r1"), child});
  ASSERT_EQ(pushed.status, 200) << pushed.detail();
  // accepted lists each record's kind and id, in push order.
  EXPECT_EQ(pushed.body, json::parse(R"({"accepted":[{"kind":"note","id":"a"},{"kind":"future_kind","id":"b"}]})"));

  const Answer pulled = pull(alice_);
  ASSERT_EQ(pulled.status, 200);
  ASSERT_EQ(pulled.body["records"].size(), 2u);
  // Index 1 is b, because pull returns records in the order they were pushed.
  json received = pulled.body["records"][1];
  EXPECT_TRUE(received["server_updated_at"].is_string());
  // server_updated_at is the only field the server adds; once it is removed, the pulled record
  // must equal what was sent.
  received.erase("server_updated_at");
  EXPECT_EQ(received, child);
  EXPECT_TRUE(pulled.body["cursor"].is_string());
}

TEST_P(ServerSyncHttpTest, CursorReturnsOnlyLaterChanges) {
  const Answer empty = pull(alice_);
  // An account with no records pulls the cursor "0", no records and has_more false.
  EXPECT_EQ(empty.body, json::parse(R"({"records":[],"cursor":"0","has_more":false})"));

  push(alice_, {wire("a", "2026-01-01T00:00:00.000Z", "r")});
  const Answer first = pull(alice_);
  ASSERT_EQ(first.body["records"].size(), 1u);
  const std::string c1 = first.body["cursor"];

  push(alice_, {wire("b", "2026-01-01T00:00:00.000Z", "r"), wire("c", "2026-01-01T00:00:00.000Z", "r")});
  const Answer second = pull(alice_, c1);
  ASSERT_EQ(second.body["records"].size(), 2u);
  EXPECT_EQ(second.body["records"][0]["id"], "b");
  EXPECT_EQ(second.body["records"][1]["id"], "c");
  const std::string c2 = second.body["cursor"];
  EXPECT_NE(c2, c1);

  const Answer nothing = pull(alice_, c2);
  EXPECT_TRUE(nothing.body["records"].empty());
  // Pulling at the latest cursor returns nothing and gives that same cursor back, so a polling
  // client keeps its place.
  EXPECT_EQ(nothing.body["cursor"], c2);

  // Non-numeric, negative, fractional, URL-encoded plus and empty cursors are each refused with
  // 400 and the same detail.
  for (const char* bad : {"abc", "-1", "1.0", "%2B1", ""}) {
    const Answer a = pull(alice_, std::string(bad));
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.detail(), "Invalid cursor") << bad;
  }
}

TEST_P(ServerSyncHttpTest, LatestWriteWinsAndLosersPullTheKeptVersionBack) {
  push(alice_, {wire("x", "2026-01-01T00:00:05.000Z", "r5", "kept")});
  const std::string cursor = pull(alice_).body["cursor"];

  struct Step {
    const char* what;
    json pushed;
    std::vector<std::string> pulled_after_cursor;  // ciphertexts a device at the last cursor receives
  };
  // Each step pulls from the cursor of the step before. The trace runs as follows: an older time
  // (04 against 05) loses and the kept version is issued again. The same version adds nothing. At
  // equal time, r4 loses to r5, and r6 beats r5. Time 06 with r0 wins despite its smaller
  // revision, since time is compared first.
  const Step steps[] = {
      {"older: accepted, kept version re-issued", wire("x", "2026-01-01T00:00:04.000Z", "r9", "old"), {"kept"}},
      {"same version again: nothing new", wire("x", "2026-01-01T00:00:05.000Z", "r5", "kept"), {}},
      {"equal time, smaller revision: re-issued", wire("x", "2026-01-01T00:00:05.000Z", "r4", "tie-loser"), {"kept"}},
      {"equal time, greater revision: stored", wire("x", "2026-01-01T00:00:05.000Z", "r6", "tie-winner"),
       {"tie-winner"}},
      {"newer: stored", wire("x", "2026-01-01T00:00:06.000Z", "r0", "newest"), {"newest"}},
  };
  std::string at = cursor;
  for (const Step& step : steps) {
    const Answer pushed = push(alice_, json::array({step.pushed}));
    // Every push is answered as accepted, whether its version won or lost.
    EXPECT_EQ(pushed.body, json::parse(R"({"accepted":[{"kind":"note","id":"x"}]})")) << step.what;
    const Answer pulled = pull(alice_, at);
    EXPECT_EQ(ciphertexts(pulled), step.pulled_after_cursor) << step.what;
    at = pulled.body["cursor"];
  }
  // A full pull holds one record per id: the last winner.
  EXPECT_EQ(ciphertexts(pull(alice_)), std::vector<std::string>{"newest"});
}

TEST_P(ServerSyncHttpTest, UsersNeverSeeOrOverwriteEachOthersRecords) {
  push(alice_, {wire("same-id", "2026-01-01T00:00:01.000Z", "r", "alice-data")});
  const std::string alice_cursor = pull(alice_).body["cursor"];

  EXPECT_TRUE(pull(bob_).body["records"].empty());
  // Bob's later time and greater revision would win if records were shared across accounts.
  push(bob_, {wire("same-id", "2026-06-30T00:00:00.000Z", "zzz", "bob-data")});

  // Nothing new appears after Alice's cursor, and her full pull still holds only her own data.
  EXPECT_TRUE(pull(alice_, alice_cursor).body["records"].empty());
  EXPECT_EQ(ciphertexts(pull(alice_)), std::vector<std::string>{"alice-data"});
  EXPECT_EQ(ciphertexts(pull(bob_)), std::vector<std::string>{"bob-data"});
}

TEST_P(ServerSyncHttpTest, MalformedPushesAreRefusedWithADetailAndStoreNothing) {
  json missing_deleted = wire("bad", "2026-01-01T00:00:00.000Z", "r");
  missing_deleted.erase("deleted");
  struct Case {
    std::string body;
    const char* detail;
  };
  // The cases run from body-level errors to field errors. In field errors, the index in the detail
  // names the failing record even when a valid record comes before it.
  const Case cases[] = {
      {"{\"records\": [", "Malformed JSON body"},
      {"\"records\"", "Request body must be a JSON object"},
      {"{}", "records is missing (it must be a list of records)"},
      {R"({"records": {}})", "records must be a list of records"},
      {json{{"records", {wire("ok", "2026-01-01T00:00:00.000Z", "r"), 17}}}.dump(), "records[1] must be an object"},
      {json{{"records", {wire("ok", "2026-01-01T00:00:00.000Z", "r"), missing_deleted}}}.dump(), "records[1].deleted must be true or false"},
      {json{{"records", {wire("ok", "2026-01-01T00:00:00.000Z", "r"), wire("", "2026-01-01T00:00:00.000Z", "r")}}}.dump(),
       "records[1].id must be a non-empty string of at most 200 characters"},
      {json{{"records", {wire("ok", "2026-01-01T00:00:00.000Z", "")}}}.dump(),
       "records[0].revision must be a non-empty string of at most 200 characters"},
  };
  for (const Case& c : cases) {
    // call sends the body text as given, so broken JSON can be sent.
    const Answer a = http_->call("POST", "/api/sync/", c.body, alice_);
    EXPECT_EQ(a.status, 400) << c.body;
    EXPECT_EQ(a.detail(), c.detail) << c.body;
  }
  // No case stored anything, including the valid first records.
  EXPECT_TRUE(pull(alice_).body["records"].empty());
}

TEST_P(ServerSyncHttpTest, RefusesABodyOverTheLimitWith413) {
  std::string body = json{{"records", {wire("big", "2026-01-01T00:00:00.000Z", "r")}}}.dump();
  // Spaces before the closing brace keep the JSON valid while pushing the body past 16 MiB, so the
  // refusal comes from size alone.
  body.insert(body.size() - 1, std::string(16 * 1024 * 1024, ' '));  // valid JSON, too large
  const Answer a = http_->call("POST", "/api/sync/", body, alice_);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.detail(), "Request body too large (limit 16 MiB)");
  EXPECT_TRUE(pull(alice_).body["records"].empty());
}

TEST_P(ServerSyncHttpTest, TenThousandRecordsGoUpInOnePushAndComeBackInPages) {
  const std::string payload(1000, 'p');
  json records = json::array();
  // 10000 records of 1000-byte ciphertext make about 10 MB in one push, under the 16 MiB body
  // limit.
  for (int i = 0; i < 10000; ++i) records.push_back(wire("rec-" + std::to_string(i), "2026-01-01T00:00:00.000Z", "r", payload));
  const Answer pushed = push(alice_, records);
  ASSERT_EQ(pushed.status, 200) << pushed.detail();
  EXPECT_EQ(pushed.body["accepted"].size(), 10000u);

  std::vector<std::string> ids;
  std::optional<std::string> cursor;
  int pages = 0;
  // pages counts every pull, including the last one; the bound of 100 stops a server that never
  // clears has_more.
  for (bool more = true; more; ++pages) {
    const Answer page = pull(alice_, cursor);
    ASSERT_EQ(page.status, 200);
    ASSERT_TRUE(page.body["has_more"].is_boolean());
    ASSERT_LE(page.body["records"].size(), 1000u);
    for (const json& r : page.body["records"]) ids.push_back(r["id"]);
    more = page.body["has_more"];
    cursor = page.body["cursor"].get<std::string>();
    ASSERT_LT(pages, 100);
  }
  // 10000 records in pages of at most 1000 make exactly 10 pages only if every page is full.
  EXPECT_EQ(pages, 10);
  ASSERT_EQ(ids.size(), 10000u);
  // Ids come back in push order across all pages.
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(ids[i], "rec-" + std::to_string(i));
  EXPECT_TRUE(pull(alice_, cursor).body["records"].empty());
}

TEST_P(ServerSyncHttpTest, PullPageSizeComesFromTheLimitParameterAndTheServerOption) {
  json records = json::array();
  for (int i = 0; i < 5; ++i) records.push_back(wire("p" + std::to_string(i), "2026-01-01T00:00:00.000Z", "r"));
  ASSERT_EQ(push(alice_, records).status, 200);

  // With five records, limit=2 gives two of them and has_more true.
  const Answer two = http_->get("/api/sync/?limit=2", alice_);
  ASSERT_EQ(two.status, 200);
  EXPECT_EQ(two.body["records"].size(), 2u);
  EXPECT_EQ(two.body["has_more"], true);
  // since and limit combine: the remaining three come back, with has_more false.
  const Answer rest = http_->get("/api/sync/?since=" + two.body["cursor"].get<std::string>() + "&limit=10", alice_);
  EXPECT_EQ(rest.body["records"].size(), 3u);
  EXPECT_EQ(rest.body["has_more"], false);
  const Answer bad = http_->get("/api/sync/?limit=0", alice_);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.detail(), "Invalid limit: it must be a whole number from 1");

  // A server started with a small page: a pull without a limit gets that page.
  const TestDatabase small_db(current_backend(), dir_, "small");
  // A second server on its own database in the same directory, started with a page size of 3.
  ServerProcess small(server_args(small_db, {"--pull-page-size", "3"}));
  ASSERT_NE(small.port(), 0) << small.stderr_text();
  HttpClient http(small.port());
  const std::string token = sign_in(http, "carol@example.com").value("token", "");
  ASSERT_EQ(http.post("/api/sync/", {{"records", records}}, token).status, 200);
  const Answer page = http.get("/api/sync/", token);
  EXPECT_EQ(page.body["records"].size(), 3u);
  EXPECT_EQ(page.body["has_more"], true);
  // A limit of 5, above the server's page size of 3, is lowered to 3.
  EXPECT_EQ(http.get("/api/sync/?limit=5", token).body["records"].size(), 3u);
}

// The wire time `offset_ms` from now on this machine's clock, which the server shares.
std::string wire_time_from_now(std::int64_t offset_ms) {
  // Milliseconds since the Unix epoch, shifted by the offset and formatted by iso_time.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return iso_time(now.count() + offset_ms);
}

TEST_P(ServerSyncHttpTest, AFarFutureTimeCannotPinARecordAndAFastClockDoesNotWinSilently) {
  // One second in the past, so the starting version is not ahead of the server's clock.
  ASSERT_EQ(push(alice_, {wire("x", wire_time_from_now(-1000), "r1", "first")}).status, 200);
  const char* ahead = "records[0].updated_at is ahead of the server's clock; check this device's date and time";
  // A tombstone dated at the end of time, and an edit from a device whose clock runs ten minutes fast.
  json tombstone = wire("x", "9999-12-31T23:59:59.999Z", "r2", "gone");
  tombstone["deleted"] = true;
  // The far-future tombstone and the ten-minute-fast edit are each refused with the same detail,
  // so neither can displace "first".
  for (const json& record : {tombstone, wire("x", wire_time_from_now(10 * 60 * 1000), "r3", "fast")}) {
    const Answer refused = push(alice_, {record});
    EXPECT_EQ(refused.status, 400) << record.dump();
    EXPECT_EQ(refused.detail(), ahead);
  }
  // An edit made afterwards on a device with a right clock is the one kept and pulled.
  const Answer later = push(alice_, {wire("x", wire_time_from_now(0), "r4", "later")});
  ASSERT_EQ(later.status, 200);
  EXPECT_EQ(ciphertexts(pull(alice_)), std::vector<std::string>{"later"});
}

TEST_P(ServerSyncHttpTest, APushBeyondTheAccountQuotaIsRefusedWith413) {
  // Its own server on its own file in dir_, with a quota of 1 MiB per account.
  ServerProcess small({"--dev", "--db", dir_.file("quota.db"), "--account-quota-mib", "1"});
  ASSERT_NE(small.port(), 0) << small.stderr_text();
  HttpClient http(small.port());
  const std::string token = sign_in(http, "dora@example.com").value("token", "");
  // Each half is 600 KiB: one fits in 1 MiB, but two make 1200 KiB, which is over the 1024 KiB
  // quota.
  const std::string half(600 * 1024, 'c');
  const auto push_to = [&](json records) { return http.post("/api/sync/", {{"records", records}}, token); };
  ASSERT_EQ(push_to({wire("a", "2026-01-01T00:00:00.000Z", "r", half)}).status, 200);
  // The whole push is refused, even though record b alone would fit.
  const Answer over = push_to({wire("b", "2026-01-01T00:00:00.000Z", "r"), wire("c", "2026-01-01T00:00:00.000Z", "r", half)});
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.detail(), "Storage quota exceeded: an account keeps at most 1 MiB of encrypted data");
  const Answer pulled = http.get("/api/sync/", token);
  ASSERT_EQ(pulled.body["records"].size(), 1u) << "nothing of the refused push";
  EXPECT_EQ(pulled.body["records"][0]["id"], "a");
  // Another account has its own quota.
  const std::string other = sign_in(http, "eli@example.com").value("token", "");
  // A new account can store a half even though the first account is near its limit.
  EXPECT_EQ(http.post("/api/sync/", {{"records", {wire("c", "2026-01-01T00:00:00.000Z", "r", half)}}}, other).status, 200);
}

TEST_P(ServerSyncHttpTest, PagingReturnsEveryRecordExactlyOnceWhilePushesGoOn) {
  constexpr int kBatches = 60;
  constexpr int kPerBatch = 25;
  std::atomic<bool> pushing{true};
  // The pusher uses its own client on its own thread, because http_ is busy with the pulling loop.
  std::thread pusher([&] {
    HttpClient own(server_->port());
    for (int b = 0; b < kBatches; ++b) {
      json records = json::array();
      for (int i = 0; i < kPerBatch; ++i) {
        records.push_back(wire("r" + std::to_string(b * kPerBatch + i), "2026-01-01T00:00:00.000Z", "r"));
      }
      const Answer a = own.post("/api/sync/", {{"records", records}}, alice_);
      EXPECT_EQ(a.status, 200) << a.detail();
    }
    pushing = false;
  });
  // A device pulling small pages the whole time, from its last cursor, as a client does.
  std::map<std::string, int> seen;
  std::optional<std::string> cursor;
  bool done = false;
  int pulls = 0;
  while (!done) {
    // Read before the pages are drained, so the final round starts only after every batch was
    // pushed and picks up anything pushed during the round before.
    const bool last_round = !pushing.load();
    // Drains pages until has_more is false, each from the cursor the last page returned.
    for (bool more = true; more; ++pulls) {
      const Answer page = http_->get("/api/sync/?limit=7" + (cursor ? "&since=" + *cursor : std::string()), alice_);
      ASSERT_EQ(page.status, 200) << page.detail();
      ASSERT_LE(page.body["records"].size(), 7u);
      for (const json& r : page.body["records"]) ++seen[r["id"].get<std::string>()];
      more = page.body["has_more"];
      cursor = page.body["cursor"].get<std::string>();
    }
    done = last_round;
  }
  pusher.join();
  // 1500 records in pages of 7 need more than 214 pulls (1500 / 7 in integer division).
  EXPECT_GT(pulls, kBatches * kPerBatch / 7);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kBatches * kPerBatch));
  // Each id is seen exactly once, so no record was skipped or repeated across cursors while pushes
  // went on.
  for (const auto& [id, times] : seen) EXPECT_EQ(times, 1) << id;
}


// Runs every test once for each entry of kBackends, with names from backend_name.
INSTANTIATE_TEST_SUITE_P(Backends, ServerSyncHttpTest, kBackends, backend_name);

}  // namespace
}  // namespace wendrix::server::testing
