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

// Builds a minimal record of kind "note" with no parent and nonce "n", so each test sets only the
// id, client time, revision and, when it matters, the ciphertext. Times are plain strings, and
// some tests pass short ones such as "1".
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

// Each test, once per backend parameter, gets a fresh database in its own temporary directory, a
// storage object opened on it, and two seeded accounts.
class ServerStorageContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  // FAIL() returns from SetUp, so when the database cannot be created or opened, the account
  // inserts below never run against a null storage pointer.
  void SetUp() override {
    try {
      db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
      storage_ = db_->open();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    // The ids are taken from the returned accounts rather than assumed from the candidates, so
    // tests use whatever account the storage kept for each address.
    alice_ = storage_->insert_account_if_absent({"id-alice", "alice@example.com", "sealed-a"}, 1).id;
    bob_ = storage_->insert_account_if_absent({"id-bob", "bob@example.com", "sealed-b"}, 1).id;
  }

  // Cursor 0 comes before every stored sequence number, so this returns all of an account's
  // records in sequence order.
  std::vector<StoredRecord> all(const std::string& account) { return storage_->records_after(account, 0); }

  // Members are destroyed in reverse order: the storage closes before the database helper, and the
  // helper before the temporary directory that holds its files.
  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<ServerStorage> storage_;
  std::string alice_;
  std::string bob_;
};

// A record of an unknown kind, marked deleted and with a parent, must round-trip unchanged. The
// storage does not interpret kinds or parent links.
TEST_P(ServerStorageContractTest, StoresRecordsAsReceivedAndPullsThemInSequenceOrder) {
  WireRecord child = record("b", "2026-01-01T00:00:00.000Z", "r1", "sealed-bytes");
  child.parent_id = "a";
  child.deleted = true;
  child.kind = "some_future_kind";
  const auto accepted = storage_->push_records(alice_, {record("a", "2026-01-01T00:00:00.000Z", "r0"), child},
                                               "2026-02-02T00:00:00.000Z");
  // Acceptance is reported as (kind, id) keys in the order the records were pushed.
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
  // The push's own time argument is stored as the server time, separately from the client's
  // updated_at, which comes back as sent.
  EXPECT_EQ(pulled[1].server_updated_at, "2026-02-02T00:00:00.000Z");
  EXPECT_LT(pulled[0].seq, pulled[1].seq);

  // The cursor is exclusive: pulling after the first record's seq yields only the second, and
  // pulling after the last yields nothing.
  EXPECT_EQ(storage_->records_after(alice_, pulled[0].seq).size(), 1u);
  EXPECT_TRUE(storage_->records_after(alice_, pulled[1].seq).empty());
}

// The kept version wins on a later updated_at; when the times are equal, the greater revision
// string wins ("r6" beats "r5").
TEST_P(ServerStorageContractTest, AppliesTheAcceptanceRuleAndReissuesTheKeptVersion) {
  storage_->push_records(alice_, {record("x", "2026-01-01T00:00:02.000Z", "r5", "kept")}, "t");
  // The first version's seq is the cursor a client would hold after pulling it.
  const std::int64_t first_seq = all(alice_)[0].seq;

  // Older push: accepted, not stored, kept version re-issued after the cursor.
  const auto accepted = storage_->push_records(alice_, {record("x", "2026-01-01T00:00:01.000Z", "r9", "old")}, "t");
  EXPECT_EQ(accepted, (std::vector<RecordKey>{{"note", "x"}}));
  // The older push is reported as accepted but leaves the stored ciphertext alone. The kept
  // version gets a new seq past the cursor, so a client that just pushed the stale copy pulls the
  // winner back.
  auto after = storage_->records_after(alice_, first_seq);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].record.ciphertext, "kept");
  const std::int64_t reissued_seq = after[0].seq;

  // Same version again: nothing changes, nothing re-issued.
  storage_->push_records(alice_, {record("x", "2026-01-01T00:00:02.000Z", "r5", "kept")}, "t");
  // Pushing the identical version changes nothing and gets no new seq, so repeated pushes cannot
  // make a record reappear forever.
  EXPECT_TRUE(storage_->records_after(alice_, reissued_seq).empty());

  // Equal time, greater revision: stored.
  storage_->push_records(alice_, {record("x", "2026-01-01T00:00:02.000Z", "r6", "tie-winner")}, "t");
  after = storage_->records_after(alice_, reissued_seq);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].record.ciphertext, "tie-winner");
  // The tie-winner replaced the one row for (note, x) instead of adding a second.
  EXPECT_EQ(all(alice_).size(), 1u);
}

// The three versions are applied in push order. t01 is stored, t03 replaces it, and t02 then loses
// to t03, so "newest" is kept. The key is reported accepted only once.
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

// Record keys are scoped to the account. Bob's later time does not take part in Alice's acceptance
// rule.
TEST_P(ServerStorageContractTest, KeepsAccountsApart) {
  storage_->push_records(alice_, {record("shared-id", "2026-01-01T00:00:01.000Z", "r", "alice")}, "t");
  // Bob's newer version of the same (kind, id) is his own record, not an overwrite of Alice's.
  storage_->push_records(bob_, {record("shared-id", "2026-01-01T00:00:09.000Z", "r", "bob")}, "t");
  ASSERT_EQ(all(alice_).size(), 1u);
  EXPECT_EQ(all(alice_)[0].record.ciphertext, "alice");
  ASSERT_EQ(all(bob_).size(), 1u);
  EXPECT_EQ(all(bob_)[0].record.ciphertext, "bob");
}

// Replacing storage_ opens a second storage object before the first is released. Bob's new seq
// being above Alice's earlier one shows one sequence shared by all accounts that survives
// reopening.
TEST_P(ServerStorageContractTest, SequenceKeepsGrowingAcrossReopen) {
  storage_->push_records(alice_, {record("a", "1", "r")}, "t");
  const std::int64_t before = all(alice_)[0].seq;
  storage_ = db_->open();
  storage_->push_records(bob_, {record("b", "1", "r")}, "t");
  EXPECT_GT(all(bob_)[0].seq, before);
  EXPECT_EQ(all(alice_).size(), 1u);
}

// The second insert for the same address returns the account already stored, with its id and
// sealed key. The candidate id is never stored, so looking it up finds nothing.
TEST_P(ServerStorageContractTest, FirstAccountForAnEmailWins) {
  const Account again = storage_->insert_account_if_absent({"id-other", "alice@example.com", "sealed-x"}, 2);
  EXPECT_EQ(again.id, alice_);
  EXPECT_EQ(again.sealed_vault_key, "sealed-a");
  EXPECT_EQ(storage_->account_by_email("alice@example.com")->id, alice_);
  EXPECT_EQ(storage_->account_by_id(alice_)->email, "alice@example.com");
  EXPECT_EQ(storage_->account_by_id("id-other"), std::nullopt);
}

// With both cut-offs at 0, no stored last-use time is before them, so the session is neither
// expired nor rewritten. Only the token hash decides the result.
TEST_P(ServerStorageContractTest, FindsSessionsByTokenHash) {
  storage_->insert_session("hash-1", alice_, 5);
  EXPECT_EQ(storage_->use_session("hash-1", 6, 0, 0), alice_);
  EXPECT_EQ(storage_->use_session("hash-2", 6, 0, 0), std::nullopt);
}

// Arguments are address, now, window length and limit. Three requests fit at 100 to 102; at 500
// all three are still inside the window.
TEST_P(ServerStorageContractTest, LimitsCodeRequestsPerAddressWithinTheWindow) {
  const std::int64_t window = 1000;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(storage_->try_record_code_request("a@b.co", 100 + i, window, 3));
  EXPECT_FALSE(storage_->try_record_code_request("a@b.co", 500, window, 3));
  // The refused request at 500 is not recorded. Otherwise the one at 1100 below would still see
  // three requests (101, 102, 500) and be refused.
  EXPECT_TRUE(storage_->try_record_code_request("other@b.co", 500, window, 3)) << "limits are per address";
  // Once the first request is older than the window, one more fits.
  EXPECT_TRUE(storage_->try_record_code_request("a@b.co", 1100, window, 3));
  EXPECT_FALSE(storage_->try_record_code_request("a@b.co", 1100, window, 3));
}

TEST_P(ServerStorageContractTest, CountsAttemptsAndConsumesACodeOnce) {
  // Counting an attempt needs a stored code; without one it yields nothing instead of creating a
  // row.
  EXPECT_EQ(storage_->count_code_attempt("a@b.co"), std::nullopt);
  storage_->replace_login_code("a@b.co", "hash-1", 5000);
  // Each call increments the stored attempt count and returns the whole row, so the first attempt
  // already reads 1.
  EXPECT_EQ(storage_->count_code_attempt("a@b.co")->attempts, 1);
  const auto second = storage_->count_code_attempt("a@b.co");
  EXPECT_EQ(second->attempts, 2);
  EXPECT_EQ(second->code_hash, "hash-1");
  EXPECT_EQ(second->expires_at_ms, 5000);

  storage_->replace_login_code("a@b.co", "hash-2", 9000);
  // Replacing the code discards both the old hash and its attempt count.
  EXPECT_EQ(storage_->count_code_attempt("a@b.co")->attempts, 1) << "a new code starts with no attempts";
  // Consuming requires the current hash. The replaced "hash-1" fails, "hash-2" succeeds once, and
  // afterwards no code row remains at all.
  EXPECT_FALSE(storage_->consume_login_code("a@b.co", "hash-1"));
  EXPECT_TRUE(storage_->consume_login_code("a@b.co", "hash-2"));
  EXPECT_FALSE(storage_->consume_login_code("a@b.co", "hash-2"));
  EXPECT_EQ(storage_->count_code_attempt("a@b.co"), std::nullopt);
}

TEST_P(ServerStorageContractTest, KeepsMetaValues) {
  EXPECT_EQ(storage_->meta("key_check"), std::nullopt);
  storage_->set_meta("key_check", "v1");
  // set_meta overwrites an existing value; insert_meta_if_absent is the call that keeps the first.
  storage_->set_meta("key_check", "v2");
  EXPECT_EQ(storage_->meta("key_check"), "v2");
}

// use_session takes the hash, now, an idle cut-off and a touch cut-off, both absolute times. A
// last use before the touch cut-off is rewritten to now. A last use before the idle cut-off ends
// the session.
TEST_P(ServerStorageContractTest, SessionsEndAfterDisuseAndTheirLastUseIsWrittenCoarsely) {
  storage_->insert_session("hash-1", alice_, 1000);
  const auto last_use = [&] { return db_->query_int("SELECT last_used_at FROM sessions"); };
  // Used recently enough: answered without a write.
  EXPECT_EQ(storage_->use_session("hash-1", 1500, 0, 1000), alice_);
  EXPECT_EQ(last_use(), 1000);
  // Its mark is older than the touch threshold: the use is written.
  EXPECT_EQ(storage_->use_session("hash-1", 2500, 0, 2000), alice_);
  EXPECT_EQ(last_use(), 2500);
  // Unused since before the idle threshold: refused and gone.
  EXPECT_EQ(storage_->use_session("hash-1", 9000, 3000, 8000), std::nullopt);
  EXPECT_EQ(db_->query_int("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(storage_->use_session("hash-1", 9000, 0, 0), std::nullopt);
}

TEST_P(ServerStorageContractTest, EndsOneSessionOrEveryOneOfAnAccount) {
  storage_->insert_session("a-1", alice_, 1);
  storage_->insert_session("a-2", alice_, 1);
  storage_->insert_session("b-1", bob_, 1);
  // delete_session reports whether a row was removed; a second delete of the same hash finds none.
  EXPECT_TRUE(storage_->delete_session("a-1"));
  EXPECT_FALSE(storage_->delete_session("a-1"));
  EXPECT_EQ(storage_->use_session("a-1", 2, 0, 0), std::nullopt);
  EXPECT_EQ(storage_->use_session("a-2", 2, 0, 0), alice_);
  storage_->insert_session("a-3", alice_, 1);
  // Returns the number of sessions removed (a-2 and a-3). Bob's session is untouched.
  EXPECT_EQ(storage_->delete_account_sessions(alice_), 2);
  EXPECT_EQ(storage_->use_session("a-2", 2, 0, 0), std::nullopt);
  EXPECT_EQ(storage_->use_session("a-3", 2, 0, 0), std::nullopt);
  EXPECT_EQ(storage_->use_session("b-1", 2, 0, 0), bob_);
}

TEST_P(ServerStorageContractTest, ATryBudgetLocksOutForDoublingTimesOnceSpent) {
  // As this test uses them, the fields are key, tries per window, window length, first lock-out
  // length and longest lock-out length.
  const TryBudget budget{"k", 3, 100, 10, 40};
  std::int64_t now = 1000;
  const auto take = [&] { return storage_->take_try({budget}, now); };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(take(), std::nullopt) << i;
  // The try that finds the budget spent is refused and starts the first lock-out.
  std::optional<TryRefusal> refused = take();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->budget, 0u);
  EXPECT_EQ(refused->retry_at_ms, now + 10);
  // A try during the lock-out is refused with the same retry time; it does not extend the
  // lock-out.
  now += 9;
  EXPECT_EQ(take()->retry_at_ms, 1010) << "still locked";
  // Each later lock-out lasts twice as long, up to the longest.
  for (const std::int64_t length : {20, 40, 40}) {
    // Once the lock-out ends, three tries are available again. Each new exhaustion doubles the
    // lock-out: 20, then 40, then capped at the longest, 40.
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

TEST_P(ServerStorageContractTest, TriesAreTakenFromEveryBudgetOrFromNone) {
  const TryBudget narrow{"narrow", 1, 1000, 500, 500};
  const TryBudget wide{"wide", 3, 1000, 500, 500};
  // Taking from several budgets charges one try to each. narrow has now spent its only try.
  EXPECT_EQ(storage_->take_try({narrow, wide}, 0), std::nullopt);
  // The list order is reversed, so the refusing narrow budget is index 1, and retry is 1 + 500 =
  // 501.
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
  // Giving back returns one try to each named budget; the key with no stored budget does nothing
  // and raises no error.
  storage_->give_back_try({"other", "unknown"});
  EXPECT_EQ(storage_->take_try({other}, 0), std::nullopt);
  EXPECT_TRUE(storage_->take_try({other}, 0).has_value());
  // Forgetting deletes the budget's state, so a locked-out key can be taken from at once.
  storage_->forget_tries("other");
  EXPECT_EQ(storage_->take_try({other}, 0), std::nullopt);
}

TEST_P(ServerStorageContractTest, PruningDropsExpiredCodesIdleSessionsAndForgottenBudgets) {
  storage_->replace_login_code("old@b.co", "h", 100);
  storage_->replace_login_code("new@b.co", "h", 900);
  storage_->insert_session("idle", alice_, 100);
  storage_->insert_session("used", alice_, 900);
  // Window 10 plus longest lock-out 10 makes this budget forgettable from 20; the next one's
  // window of 1000 keeps it until 1010.
  storage_->take_try({TryBudget{"over", 5, 10, 10, 10}}, 0);      // forgotten from 20
  storage_->take_try({TryBudget{"current", 5, 1000, 10, 10}}, 0);  // from 1010
  // Each field is a cut-off. Codes expiring before 500, sessions last used before 500 and budgets
  // forgettable before 500 are removed.
  storage_->prune(PruneBefore{500, 500, 500});
  EXPECT_EQ(storage_->count_code_attempt("old@b.co"), std::nullopt);
  EXPECT_NE(storage_->count_code_attempt("new@b.co"), std::nullopt);
  EXPECT_EQ(storage_->use_session("idle", 501, 0, 0), std::nullopt);
  EXPECT_EQ(storage_->use_session("used", 501, 0, 0), alice_);
  // Only the "current" budget remains, since "over" became forgettable at 20.
  EXPECT_EQ(db_->query_int("SELECT COUNT(*) FROM try_budgets"), 1);
}

// The fourth push argument is the account's quota, measured in ciphertext bytes; the first push
// totals 2000 and fits under 2500.
TEST_P(ServerStorageContractTest, APushBeyondTheQuotaStoresNothingAndShrinkingIsAlwaysTaken) {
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
  // Shrinking "a" to empty lowers the total to 1000, so it is taken even though the quota of 10 is
  // already far exceeded.
  EXPECT_FALSE(storage_->push_records(alice_, {record("a", "3", "r", "")}, "t", 10).over_quota);
  EXPECT_EQ(storage_->account_bytes(alice_), 1000);
  EXPECT_EQ(storage_->account_bytes(bob_), 0);
}

TEST_P(ServerStorageContractTest, PagesAreBoundedByCountAndCiphertextBytes) {
  // Ciphertext sizes 3, 3, 3, 10, 3.
  storage_->push_records(alice_,
                         {record("a", "1", "r", "aaa"), record("b", "1", "r", "bbb"), record("c", "1", "r", "ccc"),
                          record("d", "1", "r", std::string(10, 'd')), record("e", "1", "r", "eee")},
                         "t");
  // Record ids here are single letters, so concatenating them gives a readable page summary such
  // as "ab".
  const auto ids = [](const RecordPage& page) {
    std::string out;
    for (const auto& r : page.records) out += r.record.id;
    return out;
  };
  // Cursor just after "c", so later pages start at "d".
  const std::int64_t after_c = all(alice_)[2].seq;
  struct Case {
    const char* what;
    std::int64_t after;
    PageLimit limit;
    const char* ids;
    bool has_more;
  };
  // PageLimit is {count, bytes}. Limit 8 fits "a" and "b" (6) but not "c" (9). Limit 9 fits all
  // three exactly. "d" (10 bytes) exceeds 5 but comes alone so paging never stalls. has_more
  // reports whether records remain, not whether a limit was hit.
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
  // This literal has no NUL, so it needs no length; it is an incomplete UTF-8 sequence.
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
  // The address and the sealed key also go through account, code-request, login-code and meta
  // storage, each checked for exact bytes.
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
  // Returns the value kept under the key: the inserted one when absent, otherwise the existing
  // one.
  EXPECT_EQ(storage_->insert_meta_if_absent("key_check", "first"), "first");
  EXPECT_EQ(storage_->insert_meta_if_absent("key_check", "second"), "first");
  EXPECT_EQ(storage_->meta("key_check"), "first");
}

// Event rows are made writable with a default title; only the id, times and title vary.
GoogleEventRow event_row(const std::string& google_id, const std::string& start, const std::string& end,
                         const std::string& title = "t") {
  GoogleEventRow e;
  e.google_id = google_id;
  e.title = title;
  e.start = start;
  e.end = end;
  e.writable = true;
  return e;
}

// Calendars are unselected and colourless unless a test asks otherwise.
GoogleCalendarRow calendar_row(const std::string& google_id, const std::string& summary, bool selected = false,
                               std::optional<std::string> color = std::nullopt) {
  GoogleCalendarRow c;
  c.google_id = google_id;
  c.summary = summary;
  c.selected = selected;
  c.writable = true;
  c.color = std::move(color);
  return c;
}

// The third argument acts as the expiry time: consuming at 50 succeeds and at 100 fails.
TEST_P(ServerStorageContractTest, AGoogleStateIsUsedOnceUntilItExpires) {
  storage_->insert_google_state("hash-1", alice_, 100, 1);
  storage_->insert_google_state("hash-2", bob_, 100, 1);
  EXPECT_EQ(storage_->consume_google_state("hash-1", 50), alice_);
  // A state is removed when consumed, so a second use fails.
  EXPECT_EQ(storage_->consume_google_state("hash-1", 50), std::nullopt);
  EXPECT_EQ(storage_->consume_google_state("unknown", 50), std::nullopt);
  // The expired consume also removes the row, so a later consume at an earlier time still finds
  // nothing.
  EXPECT_EQ(storage_->consume_google_state("hash-2", 100), std::nullopt);  // expired
  EXPECT_EQ(storage_->consume_google_state("hash-2", 50), std::nullopt);   // and gone
}

TEST_P(ServerStorageContractTest, GoogleAccountsAreKeptPerUserAndUpdatedInPlace) {
  // Id 0 is passed in, and the saved row carries a positive id chosen by the storage.
  GoogleAccountRow a{0, alice_, kGoogleProvider, "ann@gmail.com", "sealed-refresh", "sealed-access", 10};
  const GoogleAccountRow first = storage_->save_google_account(a);
  EXPECT_GT(first.id, 0);
  // The same account again: same id; an empty refresh token keeps the kept one.
  a.sealed_refresh_token = "";
  a.sealed_access_token = "sealed-access-2";
  const GoogleAccountRow again = storage_->save_google_account(a);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.sealed_refresh_token, "sealed-refresh");
  EXPECT_EQ(again.sealed_access_token, "sealed-access-2");
  // Another user may connect the same Google account: a row of their own.
  const GoogleAccountRow bobs = storage_->save_google_account({0, bob_, kGoogleProvider, "ann@gmail.com", "r", "", 0});
  EXPECT_NE(bobs.id, first.id);

  // Token updates and lookups take the owning user. Bob's call names Alice's row and changes
  // nothing.
  storage_->set_google_access_token(alice_, first.id, "sealed-access-3", 99);
  storage_->set_google_access_token(bob_, first.id, "not-bobs", 1);  // not bob's row: nothing changes
  const auto kept = storage_->google_account(alice_, first.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->sealed_access_token, "sealed-access-3");
  EXPECT_EQ(kept->access_expires_at_ms, 99);
  EXPECT_EQ(kept->provider, kGoogleProvider);
  EXPECT_FALSE(storage_->google_account(bob_, first.id));
  EXPECT_EQ(storage_->google_accounts(alice_).size(), 1u);
  // Deletion is also scoped to the owner: Bob cannot remove Alice's row, and Alice's delete leaves
  // Bob's own row.
  EXPECT_FALSE(storage_->delete_google_account(bob_, first.id));
  EXPECT_TRUE(storage_->delete_google_account(alice_, first.id));
  EXPECT_TRUE(storage_->google_accounts(alice_).empty());
  EXPECT_EQ(storage_->google_accounts(bob_).size(), 1u);
}

TEST_P(ServerStorageContractTest, ReplacingCalendarsKeepsIdsSelectionsAndColours) {
  const auto account = storage_->save_google_account({0, alice_, kGoogleProvider, "a@gmail.com", "r", "", 0}).id;
  // Calendars are replaced as a full list for one connected account; here "g1" comes selected with
  // a colour and "g2" with none.
  storage_->replace_google_calendars(alice_, account,
                                     {calendar_row("g1", "One", true, "#111111"), calendar_row("g2", "Two")});
  auto cals = storage_->google_calendars(alice_);
  ASSERT_EQ(cals.size(), 2u);
  const std::int64_t one = cals[0].id;
  EXPECT_TRUE(cals[0].selected);
  EXPECT_EQ(cals[0].color, "#111111");
  EXPECT_EQ(cals[1].color, std::nullopt);

  // Updating a calendar through a user who does not own it returns nothing.
  EXPECT_EQ(storage_->update_google_calendar(bob_, one, false, std::nullopt), std::nullopt);
  const auto changed = storage_->update_google_calendar(alice_, cals[1].id, true, "#222222");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->selected);
  EXPECT_EQ(changed->color, "#222222");
  // An empty selection argument keeps the current selection (still true) while the colour changes.
  EXPECT_EQ(storage_->update_google_calendar(alice_, one, std::nullopt, "#333333")->selected, true);

  storage_->replace_google_events(alice_, cals[1].id, "2026-01-01", "2026-02-01",
                                  {event_row("e", "2026-01-05T10:00:00.000Z", "2026-01-05T11:00:00.000Z")});
  // Listed again in another order, renamed, with a new one, and "g2" gone (its events with it).
  storage_->replace_google_calendars(alice_, account, {calendar_row("g3", "Three", false, "#444444"),
                                                       calendar_row("g1", "One renamed", false, "#999999")});
  cals = storage_->google_calendars(alice_);
  ASSERT_EQ(cals.size(), 2u);
  EXPECT_EQ(cals[0].summary, "Three");
  EXPECT_EQ(cals[0].color, "#444444");
  EXPECT_EQ(cals[1].id, one);
  EXPECT_EQ(cals[1].summary, "One renamed");
  EXPECT_TRUE(cals[1].selected);
  EXPECT_EQ(cals[1].color, "#333333");
  // changed holds the id "g2" had, and its events went with it.
  EXPECT_TRUE(storage_->google_events(alice_, {changed->id}, "2026", "2027").empty());

  // Another user's account is not touched through alice.
  storage_->replace_google_calendars(bob_, account, {});
  EXPECT_EQ(storage_->google_calendars(alice_).size(), 2u);
  EXPECT_TRUE(storage_->google_calendars(bob_).empty());
}

TEST_P(ServerStorageContractTest, ReplacingEventsChangesOnlyTheRangeAndKeepsIdsAndColours) {
  const auto account = storage_->save_google_account({0, alice_, kGoogleProvider, "a@gmail.com", "r", "", 0}).id;
  storage_->replace_google_calendars(alice_, account, {calendar_row("g1", "One", true)});
  const std::int64_t cal = storage_->google_calendars(alice_)[0].id;
  const auto week = [&](const std::vector<GoogleEventRow>& rows) {
    // Every call replaces just the one week on this calendar and returns the rows kept for it.
    return storage_->replace_google_events(alice_, cal, "2026-01-05T00:00:00.000Z", "2026-01-12T00:00:00.000Z", rows);
  };
  // An event in the following week is stored first so the test can show that replacing one week
  // leaves it alone.
  storage_->replace_google_events(alice_, cal, "2026-01-12T00:00:00.000Z", "2026-01-19T00:00:00.000Z",
                                  {event_row("next", "2026-01-13T10:00:00.000Z", "2026-01-13T11:00:00.000Z")});
  const auto first = week({event_row("a", "2026-01-05T10:00:00.000Z", "2026-01-05T11:00:00.000Z", "A"),
                           event_row("b", "2026-01-06T10:00:00.000Z", "2026-01-06T11:00:00.000Z", "B")});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0].id, first[1].id);
  EXPECT_EQ(first[0].calendar_id, cal);
  // The colour override is scoped to the owner; Bob's attempt reports false.
  EXPECT_TRUE(storage_->set_google_event_color(alice_, first[0].id, "#abcdef"));
  EXPECT_FALSE(storage_->set_google_event_color(bob_, first[0].id, "#000000"));

  // "a" again (moved, renamed), "b" gone from the week, "c" new.
  const auto second = week({event_row("a", "2026-01-07T10:00:00.000Z", "2026-01-07T12:00:00.000Z", "A2"),
                            event_row("c", "2026-01-08T10:00:00.000Z", "2026-01-08T11:00:00.000Z", "C")});
  ASSERT_EQ(second.size(), 2u);
  // "a" is matched by Google id, so it keeps its row id and colour override while its times and
  // title change.
  EXPECT_EQ(second[0].id, first[0].id);
  EXPECT_EQ(second[0].color_override, "#abcdef");
  const auto kept = storage_->google_events(alice_, {cal}, "2026-01-01T00:00:00.000Z", "2026-02-01T00:00:00.000Z");
  // Only "b" left the week; "next" lies outside the replaced range and remains.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].title, "A2");
  EXPECT_EQ(kept[0].end, "2026-01-07T12:00:00.000Z");
  EXPECT_EQ(kept[1].google_id, "c");
  EXPECT_EQ(kept[2].google_id, "next");  // the next week stays
  EXPECT_FALSE(storage_->google_event(alice_, first[1].id));

  // The fetched row is edited and saved whole; saving through Bob reports false and leaves it
  // unchanged.
  GoogleEventRow edited = *storage_->google_event(alice_, first[0].id);
  edited.title = "Edited";
  edited.location = "Room 1";
  EXPECT_FALSE(storage_->save_google_event(bob_, edited));
  EXPECT_TRUE(storage_->save_google_event(alice_, edited));
  EXPECT_EQ(storage_->google_event(alice_, first[0].id)->location, "Room 1");
  EXPECT_FALSE(storage_->google_event(bob_, first[0].id));
  EXPECT_TRUE(storage_->google_events(bob_, {cal}, "2026", "2027").empty());
  // A replace through a user who does not own the calendar returns no rows.
  EXPECT_TRUE(storage_->replace_google_events(bob_, cal, "2026", "2027", {}).empty());
  EXPECT_FALSE(storage_->delete_google_event(bob_, first[0].id));
  EXPECT_TRUE(storage_->delete_google_event(alice_, first[0].id));

  // Deleting the account takes its calendars and events along.
  EXPECT_TRUE(storage_->delete_google_account(alice_, account));
  EXPECT_TRUE(storage_->google_calendars(alice_).empty());
  EXPECT_FALSE(storage_->google_event(alice_, second[1].id));
}

// Several servers at once: each thread is a request, alternating between two storage
// objects on the one database.
class ConcurrentStorageTest : public ServerStorageContractTest {
 protected:
  // The extra storage object stands for a second server on the same database.
  void SetUp() override {
    ServerStorageContractTest::SetUp();
    // When the base SetUp failed, db_ may be null, so opening a second storage would dereference
    // it.
    if (HasFatalFailure()) return;
    other_ = db_->open();
  }
  // Even indexes use the first storage and odd ones the second, so threads spread their calls over
  // both.
  ServerStorage& server(int i) { return i % 2 == 0 ? *storage_ : *other_; }

  // Runs `body(i)` on `n` threads at once.
  template <typename Body>
  static void run_threads(int n, Body body) {
    std::vector<std::thread> threads;
    // Each thread gets its own copy of body; state shared between threads comes through the
    // references it captured.
    for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
    for (auto& t : threads) t.join();
  }

  std::unique_ptr<ServerStorage> other_;
};

TEST_P(ConcurrentStorageTest, AReaderFollowingTheCursorSeesEveryPushedRecordOnce) {
  // 4 pushers each push 30 batches of 5, giving 600 distinct ids. A page holds up to 7, so pages
  // split batches.
  constexpr int kPushers = 4;
  constexpr int kPushes = 30;
  constexpr int kPerPush = 5;
  std::atomic<int> running{kPushers};
  std::vector<std::string> seen;
  std::vector<std::int64_t> cursors;
  std::thread reader([&] {
    std::int64_t cursor = 0;
    for (int round = 0;; ++round) {
      // A pull taken after every pusher has finished must see everything, so the loop may stop
      // only after such a pull returns no more.
      const bool last = running.load() == 0;  // read before pulling: the final pull sees everything
      // The reader alternates servers each round, so one server's cursor must also work on the
      // other.
      const RecordPage page = server(round).records_page(alice_, cursor, PageLimit{7, SIZE_MAX});
      for (const auto& r : page.records) {
        seen.push_back(r.record.id);
        // Seqs within and across pages strictly increase past the cursor.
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
      // Alternating servers per push makes the pushers commit through both storage objects.
      server(t + p).push_records(alice_, batch, "t");
    }
    --running;
  });
  reader.join();
  // The cursor never moved backwards between rounds.
  EXPECT_TRUE(std::is_sorted(cursors.begin(), cursors.end()));
  // Equal count and no duplicates together mean every pushed record was seen exactly once.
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
      // The minute is the version and the second the thread, so every push has a distinct time;
      // revisions are all "r", so only time decides.
      std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02d.000Z", v, t);
      server(t + v).push_records(alice_, {record("x", at, "r", at)}, "t");
    }
  });
  char latest[32];
  // With 15 versions and 6 threads, the latest is minute 14, second 05. Ciphertext equals the
  // time, so it shows which push was kept.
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
  // Each concurrent attempt increments the shared count, so the twelve results sorted must be
  // exactly 1 to 12.
  run_threads(kThreads, [&](int t) { counts[t] = server(t).count_code_attempt("a@b.co")->attempts; });
  std::sort(counts.begin(), counts.end());
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(counts[i], i + 1);
}

TEST_P(ConcurrentStorageTest, TheCodeRequestLimitHoldsAcrossServers) {
  constexpr int kThreads = 12;
  std::atomic<int> allowed{0};
  run_threads(kThreads, [&](int t) {
    // All twelve requests share one time and window, so exactly the limit of 5 may pass, whichever
    // server each uses.
    if (server(t).try_record_code_request("a@b.co", 100, 1000, 5)) ++allowed;
  });
  EXPECT_EQ(allowed.load(), 5);
}

TEST_P(ConcurrentStorageTest, SimultaneousFirstSignInsMakeOneAccount) {
  constexpr int kThreads = 8;
  std::vector<std::string> ids(kThreads);
  run_threads(kThreads, [&](int t) {
    // Each thread offers its own id for the same address; all must get back the one account that
    // was stored.
    ids[t] = server(t).insert_account_if_absent({"id-" + std::to_string(t), "new@example.com", "sealed"}, 1).id;
  });
  const std::string winner = storage_->account_by_email("new@example.com")->id;
  for (const std::string& id : ids) EXPECT_EQ(id, winner);
  EXPECT_EQ(other_->account_by_email("new@example.com")->id, winner);
}

TEST_P(ConcurrentStorageTest, ServersStartingTogetherAgreeOnOneKeyCheck) {
  constexpr int kThreads = 8;
  std::vector<std::string> kept(kThreads);
  // Every thread must be returned the one value that was stored first, whichever thread wrote it.
  run_threads(kThreads, [&](int t) { kept[t] = server(t).insert_meta_if_absent("key_check", "key-" + std::to_string(t)); });
  for (const std::string& k : kept) EXPECT_EQ(k, *storage_->meta("key_check"));
}

TEST_P(ConcurrentStorageTest, ATryBudgetGivesItsTriesOnceAcrossServers) {
  // Two budgets, named in both orders: all-or-none, and no two calls wait in a circle.
  const TryBudget address{"address", 5, 100000, 1000, 1000};
  const TryBudget server_wide{"server", 50, 100000, 1000, 1000};
  constexpr int kThreads = 12;
  std::atomic<int> taken{0};
  run_threads(kThreads, [&](int t) {
    // Every third thread names the budgets in reverse order, so the storage must avoid waits in a
    // circle between calls that take them in opposite orders.
    const auto budgets = t % 3 == 0 ? std::vector<TryBudget>{server_wide, address} : std::vector<TryBudget>{address, server_wide};
    if (!server(t).take_try(budgets, 10)) ++taken;
  });
  // The address budget allows 5. Since a refused try charges no budget, the server-wide budget
  // records exactly 5 uses too.
  EXPECT_EQ(taken.load(), 5);
  EXPECT_EQ(db_->query_int("SELECT used FROM try_budgets WHERE key = 'server'"), 5);
}

TEST_P(ConcurrentStorageTest, ACodeIsConsumedByOneServerOnly) {
  storage_->replace_login_code("a@b.co", "hash", 5000);
  std::atomic<int> consumed{0};
  run_threads(8, [&](int t) {
    // Only one of eight concurrent consumes of the same hash succeeds.
    if (server(t).consume_login_code("a@b.co", "hash")) ++consumed;
  });
  EXPECT_EQ(consumed.load(), 1);
}

// Both suites run once for each backend, and each instance is named after its backend.
INSTANTIATE_TEST_SUITE_P(Backends, ServerStorageContractTest, kBackends, backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, ConcurrentStorageTest, kBackends, backend_name);

}  // namespace
}  // namespace wendrix::server
