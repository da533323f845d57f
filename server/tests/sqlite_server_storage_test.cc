#include "server/sqlite_server_storage.h"

#include <gtest/gtest.h>

#include <memory>

#include "server/sqlite_db.h"
#include "test_support.h"

namespace wendrix::server {
namespace {

using testing::TempDir;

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

class SqliteServerStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = std::make_unique<SqliteServerStorage>(dir_.file("server.db"));
    alice_ = storage_->insert_account_if_absent({"id-alice", "alice@example.com", "sealed-a"}, 1).id;
    bob_ = storage_->insert_account_if_absent({"id-bob", "bob@example.com", "sealed-b"}, 1).id;
  }

  std::vector<StoredRecord> all(const std::string& account) { return storage_->records_after(account, 0); }

  // A value read straight from the database file, as another process would see it.
  std::int64_t file_int(const std::string& sql) {
    SqliteDatabase db(dir_.file("server.db"));
    auto s = db.prepare(sql);
    return s.step() ? s.column_int(0) : -1;
  }

  TempDir dir_;
  std::unique_ptr<SqliteServerStorage> storage_;
  std::string alice_;
  std::string bob_;
};

TEST_F(SqliteServerStorageTest, StoresRecordsAsReceivedAndPullsThemInSequenceOrder) {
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

TEST_F(SqliteServerStorageTest, AppliesTheAcceptanceRuleAndReissuesTheKeptVersion) {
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

TEST_F(SqliteServerStorageTest, RepeatedKeysInOnePushAreAcceptedOnceAndResolvedInOrder) {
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

TEST_F(SqliteServerStorageTest, KeepsAccountsApart) {
  storage_->push_records(alice_, {record("shared-id", "2026-01-01T00:00:01.000Z", "r", "alice")}, "t");
  // Bob's newer version of the same (kind, id) is his own record, not an overwrite of Alice's.
  storage_->push_records(bob_, {record("shared-id", "2026-01-01T00:00:09.000Z", "r", "bob")}, "t");
  ASSERT_EQ(all(alice_).size(), 1u);
  EXPECT_EQ(all(alice_)[0].record.ciphertext, "alice");
  ASSERT_EQ(all(bob_).size(), 1u);
  EXPECT_EQ(all(bob_)[0].record.ciphertext, "bob");
}

TEST_F(SqliteServerStorageTest, SequenceKeepsGrowingAcrossReopen) {
  storage_->push_records(alice_, {record("a", "1", "r")}, "t");
  const std::int64_t before = all(alice_)[0].seq;
  storage_ = std::make_unique<SqliteServerStorage>(dir_.file("server.db"));
  storage_->push_records(bob_, {record("b", "1", "r")}, "t");
  EXPECT_GT(all(bob_)[0].seq, before);
  EXPECT_EQ(all(alice_).size(), 1u);
}

TEST_F(SqliteServerStorageTest, FirstAccountForAnEmailWins) {
  const Account again = storage_->insert_account_if_absent({"id-other", "alice@example.com", "sealed-x"}, 2);
  EXPECT_EQ(again.id, alice_);
  EXPECT_EQ(again.sealed_vault_key, "sealed-a");
  EXPECT_EQ(storage_->account_by_email("alice@example.com")->id, alice_);
  EXPECT_EQ(storage_->account_by_id(alice_)->email, "alice@example.com");
  EXPECT_EQ(storage_->account_by_id("id-other"), std::nullopt);
}

TEST_F(SqliteServerStorageTest, FindsSessionsByTokenHash) {
  storage_->insert_session("hash-1", alice_, 5);
  EXPECT_EQ(storage_->use_session("hash-1", 6, 0, 0), alice_);
  EXPECT_EQ(storage_->use_session("hash-2", 6, 0, 0), std::nullopt);
}

TEST_F(SqliteServerStorageTest, LimitsCodeRequestsPerAddressWithinTheWindow) {
  const std::int64_t window = 1000;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(storage_->try_record_code_request("a@b.co", 100 + i, window, 3));
  EXPECT_FALSE(storage_->try_record_code_request("a@b.co", 500, window, 3));
  EXPECT_TRUE(storage_->try_record_code_request("other@b.co", 500, window, 3)) << "limits are per address";
  // Once the first request is older than the window, one more fits.
  EXPECT_TRUE(storage_->try_record_code_request("a@b.co", 1100, window, 3));
  EXPECT_FALSE(storage_->try_record_code_request("a@b.co", 1100, window, 3));
}

TEST_F(SqliteServerStorageTest, CountsAttemptsAndConsumesACodeOnce) {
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

TEST_F(SqliteServerStorageTest, KeepsMetaValues) {
  EXPECT_EQ(storage_->meta("key_check"), std::nullopt);
  storage_->set_meta("key_check", "v1");
  storage_->set_meta("key_check", "v2");
  EXPECT_EQ(storage_->meta("key_check"), "v2");
}

TEST_F(SqliteServerStorageTest, SessionsEndAfterDisuseAndTheirLastUseIsWrittenCoarsely) {
  storage_->insert_session("hash-1", alice_, 1000);
  const auto last_use = [&] { return file_int("SELECT last_used_at FROM sessions"); };
  // Used recently enough: answered without a write.
  EXPECT_EQ(storage_->use_session("hash-1", 1500, 0, 1000), alice_);
  EXPECT_EQ(last_use(), 1000);
  // Its mark is older than the touch threshold: the use is written.
  EXPECT_EQ(storage_->use_session("hash-1", 2500, 0, 2000), alice_);
  EXPECT_EQ(last_use(), 2500);
  // Unused since before the idle threshold: refused and gone.
  EXPECT_EQ(storage_->use_session("hash-1", 9000, 3000, 8000), std::nullopt);
  EXPECT_EQ(file_int("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(storage_->use_session("hash-1", 9000, 0, 0), std::nullopt);
}

TEST_F(SqliteServerStorageTest, EndsOneSessionOrEveryOneOfAnAccount) {
  storage_->insert_session("a-1", alice_, 1);
  storage_->insert_session("a-2", alice_, 1);
  storage_->insert_session("b-1", bob_, 1);
  EXPECT_TRUE(storage_->delete_session("a-1"));
  EXPECT_FALSE(storage_->delete_session("a-1"));
  EXPECT_EQ(storage_->use_session("a-1", 2, 0, 0), std::nullopt);
  EXPECT_EQ(storage_->use_session("a-2", 2, 0, 0), alice_);
  storage_->insert_session("a-3", alice_, 1);
  EXPECT_EQ(storage_->delete_account_sessions(alice_), 2);
  EXPECT_EQ(storage_->use_session("a-2", 2, 0, 0), std::nullopt);
  EXPECT_EQ(storage_->use_session("a-3", 2, 0, 0), std::nullopt);
  EXPECT_EQ(storage_->use_session("b-1", 2, 0, 0), bob_);
}

TEST_F(SqliteServerStorageTest, ATryBudgetLocksOutForDoublingTimesOnceSpent) {
  const TryBudget budget{"k", 3, 100, 10, 40};
  std::int64_t now = 1000;
  const auto take = [&] { return storage_->take_try({budget}, now); };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(take(), std::nullopt) << i;
  // The try that finds the budget spent is refused and starts the first lock-out.
  std::optional<TryRefusal> refused = take();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->budget, 0u);
  EXPECT_EQ(refused->retry_at_ms, now + 10);
  now += 9;
  EXPECT_EQ(take()->retry_at_ms, 1010) << "still locked";
  // Each later lock-out lasts twice as long, up to the longest.
  for (const std::int64_t length : {20, 40, 40}) {
    now = refused->retry_at_ms;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(take(), std::nullopt) << length;
    refused = take();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->retry_at_ms, now + length);
  }
  // After a quiet spell as long as the longest lock-out the history is forgotten.
  now = refused->retry_at_ms + 100 + 40;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(take(), std::nullopt);
  EXPECT_EQ(take()->retry_at_ms, now + 10);
  // Below the limit, a new window starts afresh.
  const TryBudget slow{"slow", 2, 100, 10, 40};
  EXPECT_EQ(storage_->take_try({slow}, 0), std::nullopt);
  EXPECT_EQ(storage_->take_try({slow}, 50), std::nullopt);
  EXPECT_EQ(storage_->take_try({slow}, 100), std::nullopt);
  EXPECT_EQ(storage_->take_try({slow}, 150), std::nullopt);
  EXPECT_TRUE(storage_->take_try({slow}, 160).has_value());
}

TEST_F(SqliteServerStorageTest, TriesAreTakenFromEveryBudgetOrFromNone) {
  const TryBudget narrow{"narrow", 1, 1000, 500, 500};
  const TryBudget wide{"wide", 3, 1000, 500, 500};
  EXPECT_EQ(storage_->take_try({narrow, wide}, 0), std::nullopt);
  const auto refused = storage_->take_try({wide, narrow}, 1);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->budget, 1u);
  EXPECT_EQ(refused->retry_at_ms, 501);
  // The refused try cost the wide budget nothing: two of its three remain.
  EXPECT_EQ(storage_->take_try({wide}, 2), std::nullopt);
  EXPECT_EQ(storage_->take_try({wide}, 3), std::nullopt);
  EXPECT_TRUE(storage_->take_try({wide}, 4).has_value());
  // A try given back can be taken again; forgetting clears a lock-out.
  const TryBudget other{"other", 2, 1000, 500, 500};
  EXPECT_EQ(storage_->take_try({other}, 0), std::nullopt);
  EXPECT_EQ(storage_->take_try({other}, 0), std::nullopt);
  storage_->give_back_try({"other", "unknown"});
  EXPECT_EQ(storage_->take_try({other}, 0), std::nullopt);
  EXPECT_TRUE(storage_->take_try({other}, 0).has_value());
  storage_->forget_tries("other");
  EXPECT_EQ(storage_->take_try({other}, 0), std::nullopt);
}

TEST_F(SqliteServerStorageTest, PruningDropsExpiredCodesIdleSessionsAndForgottenBudgets) {
  storage_->replace_login_code("old@b.co", "h", 100);
  storage_->replace_login_code("new@b.co", "h", 900);
  storage_->insert_session("idle", alice_, 100);
  storage_->insert_session("used", alice_, 900);
  storage_->take_try({TryBudget{"over", 5, 10, 10, 10}}, 0);      // forgotten from 20
  storage_->take_try({TryBudget{"current", 5, 1000, 10, 10}}, 0);  // from 1010
  storage_->prune(PruneBefore{500, 500, 500});
  EXPECT_EQ(storage_->count_code_attempt("old@b.co"), std::nullopt);
  EXPECT_NE(storage_->count_code_attempt("new@b.co"), std::nullopt);
  EXPECT_EQ(storage_->use_session("idle", 501, 0, 0), std::nullopt);
  EXPECT_EQ(storage_->use_session("used", 501, 0, 0), alice_);
  EXPECT_EQ(file_int("SELECT COUNT(*) FROM try_budgets"), 1);
}

TEST_F(SqliteServerStorageTest, APushBeyondTheQuotaStoresNothingAndShrinkingIsAlwaysTaken) {
  const std::string kb(1000, 'c');
  EXPECT_FALSE(storage_->push_records(alice_, {record("a", "1", "r", kb), record("b", "1", "r", kb)}, "t", 2500)
                   .over_quota);
  EXPECT_EQ(storage_->account_bytes(alice_), 2000);
  // 1000 more would make 3000: refused whole, the record that fits included.
  const PushOutcome over =
      storage_->push_records(alice_, {record("c", "1", "r", "tiny"), record("d", "1", "r", kb)}, "t", 2500);
  EXPECT_TRUE(over.over_quota);
  EXPECT_TRUE(over.accepted.empty());
  EXPECT_EQ(all(alice_).size(), 2u);
  EXPECT_EQ(storage_->account_bytes(alice_), 2000);
  // Replacing a record counts the difference only; a lowered quota still lets a push shrink.
  EXPECT_FALSE(storage_->push_records(alice_, {record("a", "2", "r", kb + kb)}, "t", 3000).over_quota);
  EXPECT_EQ(storage_->account_bytes(alice_), 3000);
  EXPECT_FALSE(storage_->push_records(alice_, {record("a", "3", "r", "")}, "t", 10).over_quota);
  EXPECT_EQ(storage_->account_bytes(alice_), 1000);
  EXPECT_EQ(storage_->account_bytes(bob_), 0);
}

// The schema of the first release, as such a file holds it.
constexpr const char* kVersion1File = R"sql(
CREATE TABLE server_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, sealed_vault_key BLOB NOT NULL,
  created_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE sessions (token_hash BLOB PRIMARY KEY, account_id TEXT NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE login_codes (email TEXT PRIMARY KEY, code_hash BLOB NOT NULL, expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE code_requests (email TEXT NOT NULL, requested_at INTEGER NOT NULL);
CREATE INDEX code_requests_by_email ON code_requests(email, requested_at);
CREATE INDEX code_requests_by_time ON code_requests(requested_at);
CREATE TABLE sync_records (account_id TEXT NOT NULL REFERENCES accounts(id), kind TEXT NOT NULL,
  id TEXT NOT NULL, parent_id TEXT, ciphertext TEXT NOT NULL, nonce TEXT NOT NULL, revision TEXT NOT NULL,
  updated_at TEXT NOT NULL, deleted INTEGER NOT NULL, server_updated_at TEXT NOT NULL,
  seq INTEGER NOT NULL UNIQUE, PRIMARY KEY (account_id, kind, id));
CREATE INDEX sync_records_by_seq ON sync_records(account_id, seq);
INSERT INTO server_meta VALUES ('key_check', 'check');
INSERT INTO accounts VALUES ('id-old', 'old@example.com', 'sealed-o', 1);
INSERT INTO sessions VALUES (X'0102', 'id-old', 7000);
INSERT INTO login_codes VALUES ('old@example.com', X'03', 9000, 2);
INSERT INTO sync_records VALUES ('id-old', 'note', 'n1', NULL, 'abcdef', 'n', 'r', '2026-01-01T00:00:00.000Z', 0,
  '2026-01-01T00:00:00.000Z', 41);
INSERT INTO sync_records VALUES ('id-old', 'note', 'n2', 'n1', 'xyz', 'n', 'r', '2026-01-01T00:00:00.000Z', 1,
  '2026-01-01T00:00:00.000Z', 42);
PRAGMA user_version = 1;
)sql";

TEST(SqliteServerStorageMigration, AVersionOneFileIsUpgradedWithoutLoss) {
  TempDir dir;
  const std::string path = dir.file("old.db");
  {
    SqliteDatabase db(path);
    db.exec(kVersion1File);
  }
  SqliteServerStorage storage(path);
  {
    SqliteDatabase db(path);
    auto version = db.prepare("PRAGMA user_version");
    version.step();
    EXPECT_EQ(version.column_int(0), 2);
  }
  EXPECT_EQ(storage.meta("key_check"), "check");
  EXPECT_EQ(storage.account_by_email("old@example.com")->sealed_vault_key, "sealed-o");
  // An old session counts as last used when it was made.
  EXPECT_EQ(storage.use_session(std::string("\x01\x02", 2), 8000, 7000, 0), "id-old");
  EXPECT_EQ(storage.count_code_attempt("old@example.com")->attempts, 3);
  const auto records = storage.records_after("id-old", 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].record.parent_id, "n1");
  EXPECT_TRUE(records[1].record.deleted);
  EXPECT_EQ(records[1].seq, 42);
  EXPECT_EQ(storage.latest_seq(), 42);
  // The quota total starts from what the account holds.
  EXPECT_EQ(storage.account_bytes("id-old"), 9);
  EXPECT_EQ(storage.take_try({TryBudget{"k", 1, 10, 10, 10}}, 0), std::nullopt);
  // Opening it again changes nothing.
  SqliteServerStorage again(path);
  EXPECT_EQ(again.records_after("id-old", 0).size(), 2u);
}

}  // namespace
}  // namespace wendrix::server
