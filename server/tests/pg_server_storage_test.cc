// What only the PostgreSQL storage has: its schema version, the URL and what its errors
// tell. The storage contract itself runs on both backends (server_storage_contract_test.cc).
#include "server/pg_server_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pg_cluster.h"
#include "server/base64url.h"
#include "server/pg_db.h"
#include "server_process.h"
#include "test_support.h"

namespace wendrix::server::testing {
namespace {

// Gives each test its own empty database in the shared cluster, plus a temporary directory.
class PgServerStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      cluster_ = &PgCluster::shared();
      name_ = cluster_->create_database();
      url_ = cluster_->url(name_);
    } catch (const std::exception& e) {
      // A fatal failure in SetUp stops gtest from running the test body, so a cluster that cannot
      // start fails each test with its cause.
      FAIL() << e.what();
    }
  }

  PgCluster* cluster_ = nullptr;
  std::string name_;
  std::string url_;
  TempDir dir_;
};

TEST(PostgresUrl, SelectsPostgresOnlyForItsUrlForms) {
  EXPECT_TRUE(is_postgres_url("postgres://u@db.example.com/wendrix"));
  EXPECT_TRUE(is_postgres_url("postgresql:///wendrix?host=/run/postgresql"));
  for (const char* file : {"wendrix-server.db", "/srv/postgres/x.db", "postgres:/x", "POSTGRES://u@h/d", "./postgres://x"}) {
    EXPECT_FALSE(is_postgres_url(file)) << file;
  }
}

// Four storages open the same fresh database at once. None may throw, and schema_version must end
// with exactly one row, at version 3.
TEST_F(PgServerStorageTest, CreatesTheSchemaOnceEvenWhenServersStartTogether) {
  std::vector<std::thread> starting;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    starting.emplace_back([&] {
      try {
        PgServerStorage storage(url_);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& t : starting) t.join();
  EXPECT_EQ(failures.load(), 0);
  const PgResult version = PgConnection(url_).exec("SELECT version FROM schema_version");
  ASSERT_EQ(version.rows(), 1);
  EXPECT_EQ(version.int64(0, 0), 3);
  PgServerStorage again(url_);  // an existing schema at this version is kept
  EXPECT_EQ(again.latest_seq(), 0);
}

// The first storage creates the schema. The version is then raised to 99, and reopening must throw
// with exactly this message.
TEST_F(PgServerStorageTest, RefusesADatabaseWrittenByANewerServer) {
  { PgServerStorage storage(url_); }
  PgConnection(url_).exec_script("UPDATE schema_version SET version = 99");
  try {
    PgServerStorage storage(url_);
    FAIL() << "opened a newer schema";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the database was written by a newer wendrix-server (schema 99)");
  }
}

// Hand-builds a version-1 database with one account, one session and two records at seq 41 and 42,
// with the sequence set to 42. Opening it must upgrade to version 3 and keep the data. The
// expected byte total of 9 is the ciphertexts 'abcdef' (6) plus 'xyz' (3), the deleted record
// included.
TEST_F(PgServerStorageTest, AVersionOneDatabaseIsUpgradedWithoutLoss) {
  {
    PgConnection db(url_);
    db.exec_script(R"sql(
CREATE TABLE schema_version (version integer NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE server_meta (name text PRIMARY KEY, value bytea NOT NULL);
CREATE TABLE accounts (id text PRIMARY KEY, email bytea NOT NULL UNIQUE, sealed_vault_key bytea NOT NULL,
  created_at bigint NOT NULL);
CREATE TABLE sessions (token_hash bytea PRIMARY KEY, account_id text NOT NULL REFERENCES accounts(id),
  created_at bigint NOT NULL);
CREATE TABLE login_codes (email bytea PRIMARY KEY, code_hash bytea NOT NULL, expires_at bigint NOT NULL,
  attempts integer NOT NULL);
CREATE TABLE code_requests (email bytea NOT NULL, requested_at bigint NOT NULL);
CREATE SEQUENCE sync_seq AS bigint CACHE 1;
CREATE TABLE sync_records (account_id text NOT NULL REFERENCES accounts(id), kind bytea NOT NULL,
  id bytea NOT NULL, parent_id bytea, ciphertext bytea NOT NULL, nonce bytea NOT NULL, revision bytea NOT NULL,
  updated_at bytea NOT NULL, deleted boolean NOT NULL, server_updated_at text NOT NULL, seq bigint NOT NULL,
  PRIMARY KEY (account_id, kind, id));
INSERT INTO accounts VALUES ('id-old', 'old@example.com', 'sealed-o', 1);
INSERT INTO sessions VALUES ('\x0102', 'id-old', 7000);
INSERT INTO sync_records VALUES ('id-old', 'note', 'n1', NULL, 'abcdef', 'n', 'r', '2026', false, 't', 41);
INSERT INTO sync_records VALUES ('id-old', 'note', 'n2', 'n1', 'xyz', 'n', 'r', '2026', true, 't', 42);
SELECT setval('sync_seq', 42);
)sql");
  }
  PgServerStorage storage(url_);
  EXPECT_EQ(PgConnection(url_).exec("SELECT version FROM schema_version").int64(0, 0), 3);
  // The calendar tables arrived with the upgrade.
  EXPECT_GT(storage.save_google_account({0, "id-old", kGoogleProvider, "old@gmail.com", "r", "", 0}).id, 0);
  // An old session counts as last used when it was made.
  EXPECT_EQ(storage.use_session(std::string("\x01\x02", 2), 8000, 7000, 0), "id-old");
  // Both old records come back after seq 0; the second is n2, stored as deleted.
  const auto records = storage.records_after("id-old", 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].record.deleted);
  // The sequence value set to 42 in the old schema carries over.
  EXPECT_EQ(storage.latest_seq(), 42);
  // The quota total starts from what the account holds.
  EXPECT_EQ(storage.account_bytes("id-old"), 9);
  EXPECT_EQ(storage.take_try({TryBudget{"k", 1, 10, 10, 10}}, 0), std::nullopt);
}

TEST_F(PgServerStorageTest, ADroppedConnectionIsReplaced) {
  PgServerStorage storage(url_, 1);
  storage.set_meta("m", "v");
  // The database server ends every session of this database (a restart, an administrator).
  PgConnection(cluster_->url("postgres"))
      .exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
            PgParams().text(name_));
  // Polls up to 500 times, 10 ms apart (about 5 s), until no session of the test database remains.
  // The next storage call then surely meets a closed connection.
  PgConnection admin(cluster_->url("postgres"));
  for (int i = 0; i < 500; ++i) {
    const auto left = admin.exec("SELECT count(*) FROM pg_stat_activity WHERE datname = $1", PgParams().text(name_));
    if (left.int64(0, 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The pool finds its idle connection closed and opens another: no call fails for it.
  EXPECT_EQ(storage.meta("m"), "v");
  storage.set_meta("m", "w");
  EXPECT_EQ(storage.meta("m"), "w");
}

TEST_F(PgServerStorageTest, TheServerNeverPrintsThePasswordOfItsUrl) {
  // A wrong database name: the connection fails, the message says why, without the password.
  const std::string url = cluster_->url("no_such_database", "wendrix:S3cret-Pa55");
  ServerProcess server({"--db", url, "--key-file", dir_.file("k.key")});
  // Port 0 and exit status 1 are what this test expects from a server that could not start.
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(server.stop(), 1);
  const std::string err = server.stderr_text();
  EXPECT_NE(err.find("wendrix-server: cannot start: cannot connect to PostgreSQL: "), std::string::npos) << err;
  EXPECT_NE(err.find("no_such_database"), std::string::npos) << err;
  EXPECT_EQ(err.find("S3cret-Pa55"), std::string::npos) << err;
  EXPECT_EQ(server.stdout_text(), "");
}

// Without --key-file or WENDRIX_SERVER_KEY the start is refused with exactly this message. With
// the variable set, the server starts.
TEST_F(PgServerStorageTest, TheServerNeedsAKeyGivenForAPostgresDatabase) {
  ServerProcess server({"--db", url_});
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(server.stop(), 1);
  EXPECT_EQ(server.stderr_text(),
            "wendrix-server: cannot start: a PostgreSQL database needs the server key: give --key-file or "
            "WENDRIX_SERVER_KEY (the same key for every server on that database)\n");
  // The key is 32 bytes of 'k', given base64url-encoded.
  ServerProcess with_env({"--db", url_}, {{"WENDRIX_SERVER_KEY", base64url_encode(std::string(32, 'k'))}});
  EXPECT_NE(with_env.port(), 0) << with_env.stderr_text();
}

}  // namespace
}  // namespace wendrix::server::testing
