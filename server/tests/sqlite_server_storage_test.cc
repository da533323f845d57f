// What only the SQLite storage has: its migration from the first released schema. The
// storage contract itself runs on both backends (server_storage_contract_test.cc).
#include "server/sqlite_server_storage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "server/sqlite_db.h"
#include "test_support.h"

namespace wendrix::server {
namespace {

using testing::TempDir;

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
    EXPECT_EQ(version.column_int(0), 3);
  }
  // The calendar tables arrived with the upgrade.
  EXPECT_GT(storage.save_google_account({0, "id-old", kGoogleProvider, "old@gmail.com", "r", "", 0}).id, 0);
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

TEST(SqliteServerStorageOpening, ServersOpeningANewFileTogetherAllOpenIt) {
  // Switching a new file to WAL takes a lock SQLite does not wait for by itself.
  for (int round = 0; round < 150; ++round) {
    TempDir dir;
    const std::string path = dir.file("new.db");
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        try {
          SqliteServerStorage storage(path);
          storage.insert_meta_if_absent("key_check", std::to_string(i));
          _exit(0);
        } catch (...) {
          _exit(1);
        }
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    EXPECT_TRUE(SqliteServerStorage(path).meta("key_check"));
  }
}

}  // namespace
}  // namespace wendrix::server
