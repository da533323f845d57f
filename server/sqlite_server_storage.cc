#include "server/sqlite_server_storage.h"

#include <cstdint>
#include <unordered_set>

#include "server/acceptance.h"

namespace wendrix::server {
namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;

// Version 1. Changes to come add tables or columns under a new user_version.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS server_meta (
  name  TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS accounts (
  id               TEXT PRIMARY KEY,
  email            TEXT NOT NULL UNIQUE,
  sealed_vault_key BLOB NOT NULL,
  created_at       INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS sessions (
  token_hash BLOB PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS login_codes (
  email      TEXT PRIMARY KEY,
  code_hash  BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts   INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS code_requests (
  email        TEXT NOT NULL,
  requested_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS code_requests_by_email ON code_requests(email, requested_at);
CREATE INDEX IF NOT EXISTS code_requests_by_time ON code_requests(requested_at);

-- One row per (account, kind, id): the kept version. seq is unique server-wide and only
-- grows; the pull reads (account_id, seq) in order.
CREATE TABLE IF NOT EXISTS sync_records (
  account_id        TEXT NOT NULL REFERENCES accounts(id),
  kind              TEXT NOT NULL,
  id                TEXT NOT NULL,
  parent_id         TEXT,
  ciphertext        TEXT NOT NULL,
  nonce             TEXT NOT NULL,
  revision          TEXT NOT NULL,
  updated_at        TEXT NOT NULL,
  deleted           INTEGER NOT NULL,
  server_updated_at TEXT NOT NULL,
  seq               INTEGER NOT NULL UNIQUE,
  PRIMARY KEY (account_id, kind, id)
);
CREATE INDEX IF NOT EXISTS sync_records_by_seq ON sync_records(account_id, seq);
)sql";

std::unique_ptr<SqliteDatabase> open_connection(const std::string& path) {
  auto db = std::make_unique<SqliteDatabase>(path);
  db->set_busy_timeout(kBusyTimeoutMs);
  db->exec("PRAGMA foreign_keys = ON");
  return db;
}

void migrate(SqliteDatabase& db) {
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = NORMAL");
  SqliteTransaction tx(db);
  auto version = db.prepare("PRAGMA user_version");
  version.step();
  const std::int64_t current = version.column_int(0);
  if (current > kSchemaVersion) {
    throw SqliteError("the database was written by a newer wendrix-server (schema " + std::to_string(current) + ")");
  }
  db.exec(kSchema);
  db.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  tx.commit();
}

Account read_account(const SqliteStatement& s) {
  return Account{s.column_text(0), s.column_text(1), s.column_text(2)};
}

}  // namespace

SqliteServerStorage::SqliteServerStorage(const std::string& path) : writer_(open_connection(path)) {
  migrate(*writer_);
  reader_ = open_connection(path);
}

std::optional<std::string> SqliteServerStorage::meta(std::string_view name) {
  std::lock_guard lock(read_mutex_);
  auto s = reader_->prepare("SELECT value FROM server_meta WHERE name = ?1");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return s.column_text(0);
}

void SqliteServerStorage::set_meta(std::string_view name, std::string_view value) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare(
      "INSERT INTO server_meta (name, value) VALUES (?1, ?2) "
      "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
  s.bind(1, name).bind(2, value);
  s.step();
}

std::string SqliteServerStorage::insert_meta_if_absent(std::string_view name, std::string_view value) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto insert = writer_->prepare("INSERT INTO server_meta (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO NOTHING");
  insert.bind(1, name).bind(2, value);
  insert.step();
  auto select = writer_->prepare("SELECT value FROM server_meta WHERE name = ?1");
  select.bind(1, name);
  if (!select.step()) throw SqliteError("meta value vanished after insert");
  std::string stored = select.column_text(0);
  tx.commit();
  return stored;
}

std::optional<Account> SqliteServerStorage::find_account(const char* sql, std::string_view value) {
  std::lock_guard lock(read_mutex_);
  auto s = reader_->prepare(sql);
  s.bind(1, value);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

std::optional<Account> SqliteServerStorage::account_by_email(std::string_view email) {
  return find_account("SELECT id, email, sealed_vault_key FROM accounts WHERE email = ?1", email);
}

std::optional<Account> SqliteServerStorage::account_by_id(std::string_view id) {
  return find_account("SELECT id, email, sealed_vault_key FROM accounts WHERE id = ?1", id);
}

Account SqliteServerStorage::insert_account_if_absent(const Account& candidate, std::int64_t now_ms) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto insert = writer_->prepare(
      "INSERT INTO accounts (id, email, sealed_vault_key, created_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (email) DO NOTHING");
  insert.bind(1, candidate.id).bind(2, candidate.email).bind_blob(3, candidate.sealed_vault_key).bind(4, now_ms);
  insert.step();
  auto select = writer_->prepare("SELECT id, email, sealed_vault_key FROM accounts WHERE email = ?1");
  select.bind(1, candidate.email);
  if (!select.step()) throw SqliteError("account vanished after insert");
  Account stored = read_account(select);
  tx.commit();
  return stored;
}

void SqliteServerStorage::insert_session(std::string_view token_hash, std::string_view account_id,
                                         std::int64_t now_ms) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare("INSERT INTO sessions (token_hash, account_id, created_at) VALUES (?1, ?2, ?3)");
  s.bind_blob(1, token_hash).bind(2, account_id).bind(3, now_ms);
  s.step();
}

std::optional<std::string> SqliteServerStorage::session_account(std::string_view token_hash) {
  std::lock_guard lock(read_mutex_);
  auto s = reader_->prepare("SELECT account_id FROM sessions WHERE token_hash = ?1");
  s.bind_blob(1, token_hash);
  if (!s.step()) return std::nullopt;
  return s.column_text(0);
}

bool SqliteServerStorage::try_record_code_request(std::string_view email, std::int64_t now_ms,
                                                  std::int64_t window_ms, int max_requests) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  // Requests older than the window no longer count for anyone; dropping them keeps the table small.
  auto prune = writer_->prepare("DELETE FROM code_requests WHERE requested_at <= ?1");
  prune.bind(1, now_ms - window_ms);
  prune.step();
  auto count = writer_->prepare("SELECT COUNT(*) FROM code_requests WHERE email = ?1");
  count.bind(1, email);
  count.step();
  const bool allowed = count.column_int(0) < max_requests;
  if (allowed) {
    auto insert = writer_->prepare("INSERT INTO code_requests (email, requested_at) VALUES (?1, ?2)");
    insert.bind(1, email).bind(2, now_ms);
    insert.step();
  }
  tx.commit();
  return allowed;
}

void SqliteServerStorage::replace_login_code(std::string_view email, std::string_view code_hash,
                                             std::int64_t expires_at_ms) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare(
      "INSERT INTO login_codes (email, code_hash, expires_at, attempts) VALUES (?1, ?2, ?3, 0) "
      "ON CONFLICT (email) DO UPDATE SET code_hash = excluded.code_hash, "
      "expires_at = excluded.expires_at, attempts = 0");
  s.bind(1, email).bind_blob(2, code_hash).bind(3, expires_at_ms);
  s.step();
}

std::optional<CodeAttempt> SqliteServerStorage::count_code_attempt(std::string_view email) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare(
      "UPDATE login_codes SET attempts = attempts + 1 WHERE email = ?1 "
      "RETURNING code_hash, expires_at, attempts");
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  CodeAttempt attempt{s.column_text(0), s.column_int(1), static_cast<int>(s.column_int(2))};
  s.step();  // runs the statement to completion so the update commits now
  return attempt;
}

bool SqliteServerStorage::consume_login_code(std::string_view email, std::string_view code_hash) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare("DELETE FROM login_codes WHERE email = ?1 AND code_hash = ?2");
  s.bind(1, email).bind_blob(2, code_hash);
  s.step();
  return writer_->changes() == 1;
}

std::vector<RecordKey> SqliteServerStorage::push_records(std::string_view account_id,
                                                         const std::vector<WireRecord>& records,
                                                         std::string_view server_time) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  // Holding the write lock makes MAX(seq)+1 safe, and commits happen in seq order.
  auto max_seq = writer_->prepare("SELECT COALESCE(MAX(seq), 0) FROM sync_records");
  max_seq.step();
  std::int64_t next_seq = max_seq.column_int(0) + 1;

  auto find = writer_->prepare(
      "SELECT updated_at, revision FROM sync_records WHERE account_id = ?1 AND kind = ?2 AND id = ?3");
  auto store = writer_->prepare(
      "INSERT INTO sync_records (account_id, kind, id, parent_id, ciphertext, nonce, revision, updated_at, "
      "deleted, server_updated_at, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT (account_id, kind, id) DO UPDATE SET parent_id = excluded.parent_id, "
      "ciphertext = excluded.ciphertext, nonce = excluded.nonce, revision = excluded.revision, "
      "updated_at = excluded.updated_at, deleted = excluded.deleted, "
      "server_updated_at = excluded.server_updated_at, seq = excluded.seq");
  auto reissue = writer_->prepare("UPDATE sync_records SET seq = ?4 WHERE account_id = ?1 AND kind = ?2 AND id = ?3");

  std::vector<RecordKey> accepted;
  std::unordered_set<std::string> seen;
  for (const WireRecord& r : records) {
    find.bind(1, account_id).bind(2, r.kind).bind(3, r.id);
    PushVerdict verdict = PushVerdict::kStore;
    if (find.step()) {
      const std::string kept_updated_at = find.column_text(0);
      const std::string kept_revision = find.column_text(1);
      verdict = judge_push({kept_updated_at, kept_revision}, {r.updated_at, r.revision});
    }
    find.reset();

    if (verdict == PushVerdict::kStore) {
      store.bind(1, account_id).bind(2, r.kind).bind(3, r.id).bind_optional(4, r.parent_id).bind(5, r.ciphertext);
      store.bind(6, r.nonce).bind(7, r.revision).bind(8, r.updated_at).bind(9, std::int64_t{r.deleted ? 1 : 0});
      store.bind(10, server_time).bind(11, next_seq++);
      store.step();
      store.reset();
    } else if (verdict == PushVerdict::kReissue) {
      reissue.bind(1, account_id).bind(2, r.kind).bind(3, r.id).bind(4, next_seq++);
      reissue.step();
      reissue.reset();
    }

    // Length-prefixed, so no two (kind, id) pairs share a key.
    std::string key = std::to_string(r.kind.size()) + ':' + r.kind + r.id;
    if (seen.insert(std::move(key)).second) accepted.push_back({r.kind, r.id});
  }
  tx.commit();
  return accepted;
}

RecordPage SqliteServerStorage::records_page(std::string_view account_id, std::int64_t after_seq,
                                             const PageLimit& limit) {
  std::lock_guard lock(read_mutex_);
  auto s = reader_->prepare(
      "SELECT id, kind, parent_id, ciphertext, nonce, revision, updated_at, deleted, server_updated_at, seq "
      "FROM sync_records WHERE account_id = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3");
  // One row beyond the page tells whether more follow; -1 is SQLite's "no limit".
  const std::int64_t rows = limit.max_records >= static_cast<std::size_t>(INT64_MAX - 1)
                                ? -1
                                : static_cast<std::int64_t>(limit.max_records) + 1;
  s.bind(1, account_id).bind(2, after_seq).bind(3, rows);
  RecordPage page;
  std::size_t bytes = 0;
  while (s.step()) {
    if (page.records.size() >= limit.max_records) {
      page.has_more = true;
      break;
    }
    StoredRecord stored;
    stored.record.id = s.column_text(0);
    stored.record.kind = s.column_text(1);
    stored.record.parent_id = s.column_optional_text(2);
    stored.record.ciphertext = s.column_text(3);
    stored.record.nonce = s.column_text(4);
    stored.record.revision = s.column_text(5);
    stored.record.updated_at = s.column_text(6);
    stored.record.deleted = s.column_int(7) != 0;
    stored.server_updated_at = s.column_text(8);
    stored.seq = s.column_int(9);
    if (!page.records.empty() && bytes + stored.record.ciphertext.size() > limit.max_bytes) {
      page.has_more = true;
      break;
    }
    bytes += stored.record.ciphertext.size();
    page.records.push_back(std::move(stored));
  }
  return page;
}

std::int64_t SqliteServerStorage::latest_seq() {
  std::lock_guard lock(read_mutex_);
  // Rows are never deleted and a row's seq only grows, so MAX(seq) is the last one issued.
  auto s = reader_->prepare("SELECT COALESCE(MAX(seq), 0) FROM sync_records");
  s.step();
  return s.column_int(0);
}

}  // namespace wendrix::server
