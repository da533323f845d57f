#include "server/sqlite_server_storage.h"

#include <gtest/gtest.h>

#include <memory>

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
  EXPECT_EQ(storage_->session_account("hash-1"), alice_);
  EXPECT_EQ(storage_->session_account("hash-2"), std::nullopt);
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

}  // namespace
}  // namespace wendrix::server
