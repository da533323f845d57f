// The storage contract (server_storage.h), run against every implementation: SQLite and
// PostgreSQL. "Another server" is a second storage object on the same database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "test_database.h"

namespace wendrix::server {
namespace {

using testing::Backend;
using testing::backend_name;
using testing::kBackends;
using testing::TempDir;
using testing::TestDatabase;

WireRecord record(const std::string& id, const std::string& updated_at, const std::string& revision,
                  const std::string& ciphertext = "c") {
  WireRecord r;
  r.id = id;
  r.kind = "note";
  r.parent_id = std::nullopt;
  r.ciphertext = ciphertext;
  r.nonce = "n";
  r.revision = revision;
  r.updated_at = updated_at;
  return r;
}

class ServerStorageContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    try {
      db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
      storage_ = db_->open();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    alice_ = storage_->insert_account_if_absent({"id-alice", "alice@example.com", "sealed-a"}, 1).id;
    bob_ = storage_->insert_account_if_absent({"id-bob", "bob@example.com", "sealed-b"}, 1).id;
  }

  std::vector<StoredRecord> all(const std::string& account) { return storage_->records_after(account, 0); }

  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<ServerStorage> storage_;
  std::string alice_;
  std::string bob_;
};

TEST_P(ServerStorageContractTest, StoresRecordsAsReceivedAndPullsThemInSequenceOrder) {
  WireRecord child = record("b", "2026-01-01T00:00:00.000Z", "r1", "sealed-bytes");
  child.parent_id = "a";
  child.deleted = true;
  child.kind = "some_future_kind";
  const auto accepted = storage_->push_records(alice_, {record("a", "2026-01-01T00:00:00.000Z", "r0"), child},
                                               "2026-02-02T00:00:00.000Z");
  EXPECT_EQ(accepted, (std::vector<RecordKey>{{"note", "a"}, {"some_future_kind", "b"}}));

  const auto pulled = all(alice_);
  ASSERT_EQ(pulled.size(), 2u);
  EXPECT_EQ(pulled[0].record.id, "a");
  EXPECT_EQ(pulled[0].record.parent_id, std::nullopt);
  EXPECT_FALSE(pulled[0].record.deleted);
  const WireRecord& b = pulled[1].record;
  EXPECT_EQ(b.kind, "some_future_kind");
  EXPECT_EQ(b.parent_id, "a");
  EXPECT_EQ(b.ciphertext, "sealed-bytes");
  EXPECT_EQ(b.nonce, "n");
  EXPECT_EQ(b.revision, "r1");
  EXPECT_EQ(b.updated_at, "2026-01-01T00:00:00.000Z");
  EXPECT_TRUE(b.deleted);
  EXPECT_EQ(pulled[1].server_updated_at, "2026-02-02T00:00:00.000Z");
  EXPECT_LT(pulled[0].seq, pulled[1].seq);

  EXPECT_EQ(storage_->records_after(alice_, pulled[0].seq).size(), 1u);
  EXPECT_TRUE(storage_->records_after(alice_, pulled[1].seq).empty());
}

TEST_P(ServerStorageContractTest, AppliesTheAcceptanceRuleAndReissuesTheKeptVersion) {
  storage_->push_records(alice_, {record("x", "2026-01-01T00:00:02.000Z", "r5", "kept")}, "t");
  const std::int64_t first_seq = all(alice_)[0].seq;

  // Older push: accepted, not stored, kept version re-issued after the cursor.
  const auto accepted = storage_->push_records(alice_, {record("x", "2026-01-01T00:00:01.000Z", "r9", "old")}, "t");
  EXPECT_EQ(accepted, (std::vector<RecordKey>{{"note", "x"}}));
  auto after = storage_->records_after(alice_, first_seq);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].record.ciphertext, "kept");
  const std::int64_t reissued_seq = after[0].seq;

  // Same version again: nothing changes, nothing re-issued.
  storage_->push_records(alice_, {record("x", "2026-01-01T00:00:02.000Z", "r5", "kept")}, "t");
  EXPECT_TRUE(storage_->records_after(alice_, reissued_seq).empty());

  // Equal time, greater revision: stored.
  storage_->push_records(alice_, {record("x", "2026-01-01T00:00:02.000Z", "r6", "tie-winner")}, "t");
  after = storage_->records_after(alice_, reissued_seq);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].record.ciphertext, "tie-winner");
  EXPECT_EQ(all(alice_).size(), 1u);
}

TEST_P(ServerStorageContractTest, RepeatedKeysInOnePushAreAcceptedOnceAndResolvedInOrder) {
  const auto accepted = storage_->push_records(alice_,
                                               {record("x", "2026-01-01T00:00:01.000Z", "r1", "first"),
                                                record("x", "2026-01-01T00:00:03.000Z", "r2", "newest"),
                                                record("x", "2026-01-01T00:00:02.000Z", "r3", "stale")},
                                               "t");
  EXPECT_EQ(accepted.size(), 1u);
  const auto pulled = all(alice_);
  ASSERT_EQ(pulled.size(), 1u);
  EXPECT_EQ(pulled[0].record.ciphertext, "newest");
}

TEST_P(ServerStorageContractTest, KeepsAccountsApart) {
  storage_->push_records(alice_, {record("shared-id", "2026-01-01T00:00:01.000Z", "r", "alice")}, "t");
  // Bob's newer version of the same (kind, id) is his own record, not an overwrite of Alice's.
  storage_->push_records(bob_, {record("shared-id", "2026-01-01T00:00:09.000Z", "r", "bob")}, "t");
  ASSERT_EQ(all(alice_).size(), 1u);
  EXPECT_EQ(all(alice_)[0].record.ciphertext, "alice");
  ASSERT_EQ(all(bob_).size(), 1u);
  EXPECT_EQ(all(bob_)[0].record.ciphertext, "bob");
}

TEST_P(ServerStorageContractTest, SequenceKeepsGrowingAcrossReopen) {
  storage_->push_records(alice_, {record("a", "1", "r")}, "t");
  const std::int64_t before = all(alice_)[0].seq;
  storage_ = db_->open();
  storage_->push_records(bob_, {record("b", "1", "r")}, "t");
  EXPECT_GT(all(bob_)[0].seq, before);
  EXPECT_EQ(all(alice_).size(), 1u);
}

TEST_P(ServerStorageContractTest, FirstAccountForAnEmailWins) {
  const Account again = storage_->insert_account_if_absent({"id-other", "alice@example.com", "sealed-x"}, 2);
  EXPECT_EQ(again.id, alice_);
  EXPECT_EQ(again.sealed_vault_key, "sealed-a");
  EXPECT_EQ(storage_->account_by_email("alice@example.com")->id, alice_);
  EXPECT_EQ(storage_->account_by_id(alice_)->email, "alice@example.com");
  EXPECT_EQ(storage_->account_by_id("id-other"), std::nullopt);
}

TEST_P(ServerStorageContractTest, FindsSessionsByTokenHash) {
  storage_->insert_session("hash-1", alice_, 5);
  EXPECT_EQ(storage_->session_account("hash-1"), alice_);
  EXPECT_EQ(storage_->session_account("hash-2"), std::nullopt);
}

TEST_P(ServerStorageContractTest, LimitsCodeRequestsPerAddressWithinTheWindow) {
  const std::int64_t window = 1000;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(storage_->try_record_code_request("a@b.co", 100 + i, window, 3));
  EXPECT_FALSE(storage_->try_record_code_request("a@b.co", 500, window, 3));
  EXPECT_TRUE(storage_->try_record_code_request("other@b.co", 500, window, 3)) << "limits are per address";
  // Once the first request is older than the window, one more fits.
  EXPECT_TRUE(storage_->try_record_code_request("a@b.co", 1100, window, 3));
  EXPECT_FALSE(storage_->try_record_code_request("a@b.co", 1100, window, 3));
}

TEST_P(ServerStorageContractTest, CountsAttemptsAndConsumesACodeOnce) {
  EXPECT_EQ(storage_->count_code_attempt("a@b.co"), std::nullopt);
  storage_->replace_login_code("a@b.co", "hash-1", 5000);
  EXPECT_EQ(storage_->count_code_attempt("a@b.co")->attempts, 1);
  const auto second = storage_->count_code_attempt("a@b.co");
  EXPECT_EQ(second->attempts, 2);
  EXPECT_EQ(second->code_hash, "hash-1");
  EXPECT_EQ(second->expires_at_ms, 5000);

  storage_->replace_login_code("a@b.co", "hash-2", 9000);
  EXPECT_EQ(storage_->count_code_attempt("a@b.co")->attempts, 1) << "a new code starts with no attempts";
  EXPECT_FALSE(storage_->consume_login_code("a@b.co", "hash-1"));
  EXPECT_TRUE(storage_->consume_login_code("a@b.co", "hash-2"));
  EXPECT_FALSE(storage_->consume_login_code("a@b.co", "hash-2"));
  EXPECT_EQ(storage_->count_code_attempt("a@b.co"), std::nullopt);
}

TEST_P(ServerStorageContractTest, KeepsMetaValues) {
  EXPECT_EQ(storage_->meta("key_check"), std::nullopt);
  storage_->set_meta("key_check", "v1");
  storage_->set_meta("key_check", "v2");
  EXPECT_EQ(storage_->meta("key_check"), "v2");
}

TEST_P(ServerStorageContractTest, PagesAreBoundedByCountAndCiphertextBytes) {
  // Ciphertext sizes 3, 3, 3, 10, 3.
  storage_->push_records(alice_,
                         {record("a", "1", "r", "aaa"), record("b", "1", "r", "bbb"), record("c", "1", "r", "ccc"),
                          record("d", "1", "r", std::string(10, 'd')), record("e", "1", "r", "eee")},
                         "t");
  const auto ids = [](const RecordPage& page) {
    std::string out;
    for (const auto& r : page.records) out += r.record.id;
    return out;
  };
  const std::int64_t after_c = all(alice_)[2].seq;
  struct Case {
    const char* what;
    std::int64_t after;
    PageLimit limit;
    const char* ids;
    bool has_more;
  };
  const Case cases[] = {
      {"by count", 0, {2, SIZE_MAX}, "ab", true},
      {"bytes: the third would pass 8", 0, {SIZE_MAX, 8}, "ab", true},
      {"bytes: exactly full", 0, {SIZE_MAX, 9}, "abc", true},
      {"a record larger than the page comes alone", after_c, {SIZE_MAX, 5}, "d", true},
      {"the rest", after_c, {SIZE_MAX, SIZE_MAX}, "de", false},
      {"count exactly the rest", after_c, {2, SIZE_MAX}, "de", false},
      {"nothing after the last", all(alice_)[4].seq, {2, 5}, "", false},
  };
  for (const Case& c : cases) {
    const RecordPage page = storage_->records_page(alice_, c.after, c.limit);
    EXPECT_EQ(ids(page), c.ids) << c.what;
    EXPECT_EQ(page.has_more, c.has_more) << c.what;
  }
}

TEST_P(ServerStorageContractTest, KeepsClientStringsByteForByte) {
  // Whatever bytes a client sends (JSON may carry U+0000; addresses may hold any non-ASCII
  // bytes) come back unchanged.
  WireRecord r = record(std::string("i\0d", 3), "2026-01-01T00:00:00.000Z", std::string("r\xff", 2),
                        std::string("c\0\xfe", 3));
  r.kind = std::string("k\xc3", 2);
  r.parent_id = std::string("\0", 1);
  r.nonce = "\xe2\x82";
  storage_->push_records(alice_, {r}, "t");
  const auto pulled = all(alice_);
  ASSERT_EQ(pulled.size(), 1u);
  EXPECT_EQ(pulled[0].record.id, r.id);
  EXPECT_EQ(pulled[0].record.kind, r.kind);
  EXPECT_EQ(pulled[0].record.parent_id, r.parent_id);
  EXPECT_EQ(pulled[0].record.ciphertext, r.ciphertext);
  EXPECT_EQ(pulled[0].record.nonce, r.nonce);
  EXPECT_EQ(pulled[0].record.revision, r.revision);

  const std::string email = "caf\xe9@example.com";
  const Account made = storage_->insert_account_if_absent({"id-cafe", email, std::string("\0sealed", 7)}, 1);
  EXPECT_EQ(made.email, email);
  EXPECT_EQ(storage_->account_by_email(email)->sealed_vault_key, std::string("\0sealed", 7));
  EXPECT_TRUE(storage_->try_record_code_request(email, 1, 1000, 1));
  storage_->replace_login_code(email, std::string("\0h", 2), 10);
  EXPECT_EQ(storage_->count_code_attempt(email)->code_hash, std::string("\0h", 2));
  storage_->set_meta("bytes", std::string("\0\xff", 2));
  EXPECT_EQ(storage_->meta("bytes"), std::string("\0\xff", 2));
}

TEST_P(ServerStorageContractTest, InsertsAMetaValueOnlyWhenAbsent) {
  EXPECT_EQ(storage_->insert_meta_if_absent("key_check", "first"), "first");
  EXPECT_EQ(storage_->insert_meta_if_absent("key_check", "second"), "first");
  EXPECT_EQ(storage_->meta("key_check"), "first");
}

// Several servers at once: each thread is a request, alternating between two storage
// objects on the one database.
class ConcurrentStorageTest : public ServerStorageContractTest {
 protected:
  void SetUp() override {
    ServerStorageContractTest::SetUp();
    if (HasFatalFailure()) return;
    other_ = db_->open();
  }
  ServerStorage& server(int i) { return i % 2 == 0 ? *storage_ : *other_; }

  // Runs `body(i)` on `n` threads at once.
  template <typename Body>
  static void run_threads(int n, Body body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
    for (auto& t : threads) t.join();
  }

  std::unique_ptr<ServerStorage> other_;
};

TEST_P(ConcurrentStorageTest, AReaderFollowingTheCursorSeesEveryPushedRecordOnce) {
  constexpr int kPushers = 4;
  constexpr int kPushes = 30;
  constexpr int kPerPush = 5;
  std::atomic<int> running{kPushers};
  std::vector<std::string> seen;
  std::vector<std::int64_t> cursors;
  std::thread reader([&] {
    std::int64_t cursor = 0;
    for (int round = 0;; ++round) {
      const bool last = running.load() == 0;  // read before pulling: the final pull sees everything
      const RecordPage page = server(round).records_page(alice_, cursor, PageLimit{7, SIZE_MAX});
      for (const auto& r : page.records) {
        seen.push_back(r.record.id);
        EXPECT_GT(r.seq, cursor);
        cursor = r.seq;
      }
      cursors.push_back(cursor);
      if (last && !page.has_more) break;
    }
  });
  run_threads(kPushers, [&](int t) {
    for (int p = 0; p < kPushes; ++p) {
      std::vector<WireRecord> batch;
      for (int k = 0; k < kPerPush; ++k) {
        batch.push_back(record(std::to_string(t) + "-" + std::to_string(p) + "-" + std::to_string(k), "1", "r"));
      }
      server(t + p).push_records(alice_, batch, "t");
    }
    --running;
  });
  reader.join();
  EXPECT_TRUE(std::is_sorted(cursors.begin(), cursors.end()));
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kPushers * kPushes * kPerPush)) << "a record was missed or repeated";
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

TEST_P(ConcurrentStorageTest, CompetingVersionsConvergeOnTheLatest) {
  // Every thread pushes its own versions of one record; whatever the interleaving, the kept
  // version is the latest, and a reader that pulled along ends with it.
  constexpr int kThreads = 6;
  constexpr int kVersions = 15;
  run_threads(kThreads, [&](int t) {
    for (int v = 0; v < kVersions; ++v) {
      // Times interleave across threads; 2026-01-01T00:MM:SS with MM the version, SS the thread.
      char at[32];
      std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02d.000Z", v, t);
      server(t + v).push_records(alice_, {record("x", at, "r", at)}, "t");
    }
  });
  char latest[32];
  std::snprintf(latest, sizeof latest, "2026-01-01T00:%02d:%02d.000Z", kVersions - 1, kThreads - 1);
  for (int s = 0; s < 2; ++s) {
    const auto kept = server(s).records_after(alice_, 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].record.updated_at, latest);
    EXPECT_EQ(kept[0].record.ciphertext, latest);
  }
}

TEST_P(ConcurrentStorageTest, EveryCodeAttemptIsCountedOnce) {
  storage_->replace_login_code("a@b.co", "hash", 5000);
  constexpr int kThreads = 12;
  std::vector<int> counts(kThreads);
  run_threads(kThreads, [&](int t) { counts[t] = server(t).count_code_attempt("a@b.co")->attempts; });
  std::sort(counts.begin(), counts.end());
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(counts[i], i + 1);
}

TEST_P(ConcurrentStorageTest, TheCodeRequestLimitHoldsAcrossServers) {
  constexpr int kThreads = 12;
  std::atomic<int> allowed{0};
  run_threads(kThreads, [&](int t) {
    if (server(t).try_record_code_request("a@b.co", 100, 1000, 5)) ++allowed;
  });
  EXPECT_EQ(allowed.load(), 5);
}

TEST_P(ConcurrentStorageTest, SimultaneousFirstSignInsMakeOneAccount) {
  constexpr int kThreads = 8;
  std::vector<std::string> ids(kThreads);
  run_threads(kThreads, [&](int t) {
    ids[t] = server(t).insert_account_if_absent({"id-" + std::to_string(t), "new@example.com", "sealed"}, 1).id;
  });
  const std::string winner = storage_->account_by_email("new@example.com")->id;
  for (const std::string& id : ids) EXPECT_EQ(id, winner);
  EXPECT_EQ(other_->account_by_email("new@example.com")->id, winner);
}

TEST_P(ConcurrentStorageTest, ServersStartingTogetherAgreeOnOneKeyCheck) {
  constexpr int kThreads = 8;
  std::vector<std::string> kept(kThreads);
  run_threads(kThreads, [&](int t) { kept[t] = server(t).insert_meta_if_absent("key_check", "key-" + std::to_string(t)); });
  for (const std::string& k : kept) EXPECT_EQ(k, *storage_->meta("key_check"));
}

TEST_P(ConcurrentStorageTest, ACodeIsConsumedByOneServerOnly) {
  storage_->replace_login_code("a@b.co", "hash", 5000);
  std::atomic<int> consumed{0};
  run_threads(8, [&](int t) {
    if (server(t).consume_login_code("a@b.co", "hash")) ++consumed;
  });
  EXPECT_EQ(consumed.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerStorageContractTest, kBackends, backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, ConcurrentStorageTest, kBackends, backend_name);

}  // namespace
}  // namespace wendrix::server
