/*
 * Wraps one SQLite connection that holds the local records, meta values, clipboard history and
 * calendar caches. open checks that the file is a writable database, turns on WAL, memory mapping
 * and NORMAL sync, then upgrades the schema inside a transaction. Every query goes through a
 * cached Statement that is bound, stepped and reset so it can be reused. Every SQLite failure
 * reaches fail, which turns the code into a DatabaseError; on corruption the connection becomes
 * query-only and each later failure is reported as that damage. Transaction and ReadSnapshot share
 * the in_transaction_ flag, and the bulk writers join a running transaction or else open their
 * own.
 */
#include "core/local_database.h"

#include <cstring>

#include "core/sqlite_wal_mode.h"

namespace wendrix {

// A prepared statement, reset after every use so it can be cached.
class LocalDatabase::Statement {
 public:
  Statement(LocalDatabase& owner, const char* sql) : owner_(owner) {
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement is kept for a long time, as it is in
    // the cache for the life of the connection.
    const int rc = sqlite3_prepare_v3(owner.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) owner.fail("prepare", rc);
  }
  // The finalize must run before the connection closes; the LocalDatabase destructor clears the
  // cache first for that reason.
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& bind(int i, std::string_view v) {
    check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  // An empty optional binds SQL NULL, which keeps parentId and serverUpdatedAt NULL instead of "".
  Statement& bind(int i, const std::optional<std::string>& v) {
    if (v) return bind(i, std::string_view(*v));
    check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  Statement& bind(int i, int v) {
    check(sqlite3_bind_int(stmt_, i, v));
    return *this;
  }
  // True while a row is available.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The reset comes before fail throws, so the cached statement is not left half run for its
    // next user.
    sqlite3_reset(stmt_);
    owner_.fail("step", rc);
  }
  // Drains every row of a statement that changes data, then resets it and clears its bindings so
  // the next use starts from nothing.
  void run() {
    while (step()) {
    }
    reset();
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string text(int col) const {
    // The text pointer is fetched before the byte count, the order SQLite needs for the count to
    // match. The length comes from that count, so embedded NULs survive, and a NULL column becomes
    // an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  // Same as text(), but it assigns into the caller's string so the loops that scan many rows reuse
  // one buffer.
  void text_into(int col, std::string& out) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    out.assign(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)) : 0);
  }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int integer(int col) const { return sqlite3_column_int(stmt_, col); }
  std::int64_t integer64(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) owner_.fail("bind", rc);
  }
  LocalDatabase& owner_;
  sqlite3_stmt* stmt_ = nullptr;
};

namespace {

// One entry per schema version; each only adds tables and their indexes.
constexpr const char* kUpgrades[kSchemaVersion] = {
    // 1
    "CREATE TABLE IF NOT EXISTS records ("
    " pk TEXT PRIMARY KEY NOT NULL, id TEXT NOT NULL, kind TEXT NOT NULL, parentId TEXT,"
    " ciphertext TEXT NOT NULL, nonce TEXT NOT NULL, revision TEXT NOT NULL,"
    " clientUpdatedAt TEXT NOT NULL, serverUpdatedAt TEXT, deleted INTEGER NOT NULL,"
    " dirty INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS records_kind ON records(kind);"
    "CREATE INDEX IF NOT EXISTS records_parentId ON records(parentId);"
    "CREATE INDEX IF NOT EXISTS records_deleted ON records(deleted);"
    "CREATE INDEX IF NOT EXISTS records_dirty ON records(dirty);"
    "CREATE INDEX IF NOT EXISTS records_clientUpdatedAt ON records(clientUpdatedAt);"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT) WITHOUT ROWID;",
    // 2
    "CREATE TABLE IF NOT EXISTS clipboard ("
    " id TEXT PRIMARY KEY NOT NULL, ciphertext TEXT NOT NULL, nonce TEXT NOT NULL,"
    " copiedAt TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS clipboard_copiedAt ON clipboard(copiedAt);",
    // 3: calendar caches; the row beyond its keys is kept as JSON text in `value`.
    "CREATE TABLE IF NOT EXISTS googleStatuses ("
    " ownerId TEXT PRIMARY KEY NOT NULL, cachedAt TEXT, value TEXT) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS googleStatuses_cachedAt ON googleStatuses(cachedAt);"
    "CREATE TABLE IF NOT EXISTS googleEvents ("
    " pk TEXT PRIMARY KEY NOT NULL, ownerId TEXT, eventId TEXT, start TEXT, \"end\" TEXT,"
    " value TEXT) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS googleEvents_ownerId ON googleEvents(ownerId);"
    "CREATE INDEX IF NOT EXISTS googleEvents_eventId ON googleEvents(eventId);"
    "CREATE INDEX IF NOT EXISTS googleEvents_start ON googleEvents(start);"
    "CREATE INDEX IF NOT EXISTS googleEvents_end ON googleEvents(\"end\");",
    // 4
    "CREATE TABLE IF NOT EXISTS calendarColors (ownerId TEXT PRIMARY KEY NOT NULL, value TEXT) WITHOUT ROWID;",
};

constexpr const char* kPutRecord =
    "INSERT OR REPLACE INTO records (pk, id, kind, parentId, ciphertext, nonce, revision,"
    " clientUpdatedAt, serverUpdatedAt, deleted, dirty) VALUES (?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kRecordColumns =
    "SELECT pk, id, kind, parentId, ciphertext, nonce, revision, clientUpdatedAt, serverUpdatedAt,"
    " deleted, dirty FROM records";

bool is_damage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace

// at_start picks the wording for a file refused at open versus one found damaged later; either way
// the recover command is given the parent directory of the database file.
std::string damaged_database_message(const std::filesystem::path& path, const std::string& detail, bool at_start) {
  const std::string head = at_start ? "Cannot open the local database " + path.string() + ": it is damaged (" + detail +
                                          "); nothing was written to it."
                                    : "The local database " + path.string() + " is damaged (" + detail +
                                          "); nothing more is written to it.";
  return head + " To save every record that can still be read, quit every Wendrix window and command, then run: "
                "wendrix recover --data-dir " + path.parent_path().string();
}

std::unique_ptr<LocalDatabase> LocalDatabase::open(const std::filesystem::path& path,
                                                   std::chrono::milliseconds busy_timeout) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves the connection without SQLite's own locking, so one LocalDatabase must be used
  // by one thread at a time.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle that carries the message and must be closed; closing
    // a null handle does nothing.
    const std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    throw DatabaseError("Cannot open the local database " + path.string() + ": " + msg);
  }
  // From here on the unique_ptr owns the handle, so every later throw closes it through the
  // destructor.
  std::unique_ptr<LocalDatabase> db(new LocalDatabase(raw, path));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));
  // READWRITE quietly falls back to read-only when the file cannot be written; this check turns
  // that into an error up front.
  if (sqlite3_db_readonly(raw, "main") == 1) {
    throw DatabaseError("Cannot open the local database " + path.string() + ": the file is read-only");
  }
  // Reading the schema is the first real access: it tells a foreign file apart.
  char* err = nullptr;
  // Opening does not read the file, so this query is the first point where a non-database or a
  // corrupt header shows up.
  if (const int schema_rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &err);
      schema_rc != SQLITE_OK) {
    const std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    if (is_damage(schema_rc)) {
      // The connection is made query-only and set to skip the checkpoint before the throw, so
      // closing it leaves the file and its log as they were found.
      db->close_to_writes(msg);
      throw DatabaseDamagedError(damaged_database_message(path, msg, true), msg);
    }
    throw DatabaseError("Cannot open the local database " + path.string() + ": " + msg);
  }
  if (const int wal_rc = set_wal_mode(raw, busy_timeout); wal_rc != SQLITE_OK) db->fail("exec", wal_rc);
  // Every start and every sync reads the whole records table: map the file
  // rather than copying each page through a read call.
  db->exec("PRAGMA mmap_size=1073741824");
  // In WAL mode NORMAL keeps every committed transaction across a crash of the
  // process; only a power loss may drop the last ones.
  db->exec("PRAGMA synchronous=NORMAL");
  // Runs last, after WAL and the busy timeout are set, so the upgrade transaction waits for other
  // processes instead of failing at once.
  db->upgrade();
  return db;
}

LocalDatabase::LocalDatabase(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}

LocalDatabase::~LocalDatabase() {
  // Finalizing every cached statement first lets sqlite3_close actually close the connection.
  statements_.clear();
  sqlite3_close(db_);
}

// Only the first call does anything and keeps its detail; later calls return at once.
void LocalDatabase::close_to_writes(std::string detail) {
  if (damaged_) return;
  damaged_ = true;
  damage_ = std::move(detail);
  // A checkpoint would copy the log into the damaged file: leave both as found.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // query_only makes every later write fail as read-only, and fail then reports that failure as
  // the damage.
  sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
}

// Never returns normally: it always throws.
void LocalDatabase::fail(const std::string& what, int rc) {
  // A damage code switches the connection to query-only before the checks below, so this failure
  // and every later one produce the damage message.
  if (is_damage(rc)) close_to_writes(sqlite3_errmsg(db_));
  // Once damaged, every failure (writes now fail as read-only) is the damage.
  if (damaged_) throw DatabaseDamagedError(damaged_database_message(path_, damage_, false), damage_);
  const int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    throw DatabaseError("The local database is locked by another process; try again in a moment");
  }
  if (primary == SQLITE_FULL) throw DatabaseError("The disk is full; the change was not saved");
  if (primary == SQLITE_READONLY) throw DatabaseError("The local database " + path_.string() + " is read-only");
  throw DatabaseError("Local database error (" + what + "): " + sqlite3_errmsg(db_));
}

void LocalDatabase::exec(const std::string& sql) {
  char* err = nullptr;
  // The text from sqlite3_exec is freed without being used; fail reads the message again from the
  // connection.
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  sqlite3_free(err);
  if (rc != SQLITE_OK) fail("exec", rc);
}

bool LocalDatabase::holds_sealed_rows() {
  // One row with one 0-or-1 value: 1 when either the records table or the clipboard table holds at
  // least one row.
  auto& s = statement("SELECT EXISTS (SELECT 1 FROM records) OR EXISTS (SELECT 1 FROM clipboard)");
  s.step();
  const bool any = s.integer(0) != 0;
  s.reset();
  return any;
}

std::optional<std::string> LocalDatabase::check_integrity() {
  std::string verdict;
  char* err = nullptr;
  // quick_check(1) stops after the first problem it finds and returns the single row "ok" when
  // there is none; the callback keeps the text of the first column.
  const int rc = sqlite3_exec(
      db_, "PRAGMA quick_check(1)",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0] ? values[0] : "";
        return 0;
      },
      &verdict, &err);
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  // A failure that is not damage, such as a busy database, throws through fail rather than being
  // taken as a verdict.
  if (rc != SQLITE_OK && !is_damage(rc)) fail("check", rc);
  // Returns nullopt only for a healthy file. Otherwise the connection is closed to writes and the
  // reported problem, or SQLite's error text, is returned.
  if (rc == SQLITE_OK && verdict == "ok") return std::nullopt;
  const std::string problem = rc == SQLITE_OK ? verdict : msg;
  close_to_writes(problem);
  return problem;
}

int LocalDatabase::schema_version() {
  // user_version is 0 for a file that was just created, so the upgrade runs every entry.
  auto& s = statement("PRAGMA user_version");
  s.step();
  const int v = s.integer(0);
  s.reset();
  return v;
}

void LocalDatabase::upgrade() {
  // BEGIN IMMEDIATE serializes upgrades: a second process waits on the lock and then sees the new
  // version. A failed script leaves the old version in place because the transaction rolls back.
  Transaction tx(*this);
  const int version = schema_version();
  if (version > kSchemaVersion) {
    throw DatabaseError("The local database " + path_.string() + " was written by a newer version of Wendrix");
  }
  // Returning without commit lets the Transaction destructor roll back the empty transaction.
  if (version == kSchemaVersion) return;  // rolled back: nothing was written
  for (int v = version; v < kSchemaVersion; ++v) exec(kUpgrades[v]);
  exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
  tx.commit();
}

LocalDatabase::Statement& LocalDatabase::statement(const char* sql) {
  for (auto& [key, stmt] : statements_) {
    // A linear search through the cache; the callers pass fixed SQL text, so the cache holds only
    // as many statements as there are distinct queries.
    if (key == sql) return *stmt;
  }
  statements_.emplace_back(sql, std::make_unique<Statement>(*this, sql));
  return *statements_.back().second;
}

LocalDatabase::Transaction::Transaction(LocalDatabase& db) : db_(db) {
  // The flag is set only after BEGIN succeeds, so a BEGIN that fails (for example on a busy
  // database) leaves no transaction recorded.
  if (db_.in_transaction_) throw DatabaseError("Local database error: nested transaction");
  // IMMEDIATE takes the write lock up front, so a busy database fails here
  // rather than half-way through the changes.
  db_.exec("BEGIN IMMEDIATE");
  db_.in_transaction_ = true;
}

// Without commit(), or when COMMIT itself threw, the changes are rolled back; errors are ignored
// because a destructor cannot throw.
LocalDatabase::Transaction::~Transaction() {
  if (!done_) {
    sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    db_.in_transaction_ = false;
  }
}

void LocalDatabase::Transaction::commit() {
  db_.exec("COMMIT");
  done_ = true;
  db_.in_transaction_ = false;
}

LocalDatabase::ReadSnapshot::ReadSnapshot(LocalDatabase& db) : db_(db) {
  // Inside a running transaction the snapshot does nothing and end() is a no-op, so reads see that
  // transaction's own view.
  if (db_.in_transaction_) return;
  // A deferred BEGIN: the snapshot is taken by the first read and holds no lock
  // that a writer waits for (WAL).
  db_.exec("BEGIN");
  db_.in_transaction_ = true;
  open_ = true;
}

void LocalDatabase::ReadSnapshot::end() {
  if (!open_) return;
  open_ = false;
  // The flag is cleared before the statements below, so it ends up false even if COMMIT fails.
  db_.in_transaction_ = false;
  // Nothing was written: ending cannot lose anything, and a failure leaves the
  // connection in autocommit mode all the same.
  sqlite3_exec(db_.db_, "COMMIT", nullptr, nullptr, nullptr);
  // If COMMIT left the connection still inside a transaction, ROLLBACK ends it.
  if (!sqlite3_get_autocommit(db_.db_)) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t LocalDatabase::data_version() {
  // The value changes when another connection commits to the file, not when this connection
  // writes, so it shows changes made by other processes.
  auto& s = statement("PRAGMA data_version");
  std::int64_t version = 0;
  if (s.step()) version = s.integer64(0);
  s.reset();
  return version;
}

namespace {
// Reads columns in kRecordColumns order into an existing Record, reusing its strings; NULL
// parentId or serverUpdatedAt resets the optional.
template <class S>
void read_record(const S& s, Record& r) {
  s.text_into(0, r.pk);
  s.text_into(1, r.id);
  s.text_into(2, r.kind);
  if (s.is_null(3)) r.parent_id.reset(); else r.parent_id = s.text(3);
  s.text_into(4, r.ciphertext);
  s.text_into(5, r.nonce);
  s.text_into(6, r.revision);
  s.text_into(7, r.client_updated_at);
  if (s.is_null(8)) r.server_updated_at.reset(); else r.server_updated_at = s.text(8);
  r.deleted = s.integer(9) != 0;
  r.dirty = s.integer(10);
}
}  // namespace

std::optional<Record> LocalDatabase::get_record(std::string_view pk) {
  // Static, so the text is built once and is the same on every call, and each call finds the same
  // cached statement.
  static const std::string sql = std::string(kRecordColumns) + " WHERE pk = ?";
  auto& s = statement(sql.c_str());
  s.bind(1, pk);
  std::optional<Record> out;
  if (s.step()) {
    out.emplace();
    read_record(s, *out);
  }
  s.reset();
  return out;
}

void LocalDatabase::put_record(const Record& r) {
  // INSERT OR REPLACE keyed by pk replaces the whole row, so every column must be supplied.
  auto& s = statement(kPutRecord);
  s.bind(1, r.pk).bind(2, r.id).bind(3, r.kind).bind(4, r.parent_id).bind(5, r.ciphertext).bind(6, r.nonce);
  s.bind(7, r.revision).bind(8, r.client_updated_at).bind(9, r.server_updated_at).bind(10, r.deleted ? 1 : 0);
  s.bind(11, r.dirty);
  s.run();
}

void LocalDatabase::put_records(const std::vector<Record>& records) {
  // Inside a caller's transaction the rows join it; otherwise they are written in one transaction
  // of their own, all or none.
  if (in_transaction_) {
    for (const auto& r : records) put_record(r);
    return;
  }
  Transaction tx(*this);
  for (const auto& r : records) put_record(r);
  tx.commit();
}

void LocalDatabase::set_record_dirty(std::string_view pk, int dirty) {
  // A pk with no row changes nothing and raises no error.
  auto& s = statement("UPDATE records SET dirty = ? WHERE pk = ?");
  s.bind(1, dirty).bind(2, pk);
  s.run();
}

void LocalDatabase::for_each_record(const std::function<void(const Record&)>& fn, bool in_key_order) {
  static const std::string by_key = std::string(kRecordColumns) + " ORDER BY pk";
  static const std::string by_storage = std::string(kRecordColumns) + " ORDER BY rowid";
  // Storage order (rowid) skips the sort, and key order (pk) gives a stable order; the caller
  // picks through in_key_order.
  auto& s = statement(in_key_order ? by_key.c_str() : by_storage.c_str());
  // A single Record is refilled for each row, so fn must copy anything it keeps beyond its call.
  Record r;
  try {
    while (s.step()) {
      read_record(s, r);
      fn(r);
    }
  } catch (...) {
    s.reset();
    throw;
  }
  s.reset();
}

std::vector<Record> LocalDatabase::dirty_records() {
  // Only rows with dirty exactly 1 are returned; other non-zero values of the integer column are
  // left out.
  static const std::string sql = std::string(kRecordColumns) + " WHERE dirty = 1 ORDER BY pk";
  auto& s = statement(sql.c_str());
  std::vector<Record> out;
  while (s.step()) {
    out.emplace_back();
    read_record(s, out.back());
  }
  s.reset();
  return out;
}

std::vector<LocalDatabase::RowVersion> LocalDatabase::dirty_versions() {
  auto& s = statement("SELECT pk, revision FROM records WHERE dirty = 1 ORDER BY pk");
  std::vector<RowVersion> out;
  while (s.step()) out.push_back({s.text(0), s.text(1)});
  s.reset();
  return out;
}

std::vector<std::string> LocalDatabase::live_children(std::string_view parent_id) {
  // Rows marked deleted are left out, so only children that still exist are returned.
  auto& s = statement("SELECT pk FROM records WHERE parentId = ? AND deleted = 0");
  s.bind(1, parent_id);
  std::vector<std::string> out;
  while (s.step()) out.push_back(s.text(0));
  s.reset();
  return out;
}

void LocalDatabase::delete_record(std::string_view pk) {
  auto& s = statement("DELETE FROM records WHERE pk = ?");
  s.bind(1, pk);
  s.run();
}

void LocalDatabase::for_each_revision(
    const std::function<void(const std::string& pk, const std::string& revision)>& fn) {
  auto& s = statement("SELECT pk, revision FROM records ORDER BY rowid");
  std::string pk;
  std::string revision;
  try {
    while (s.step()) {
      s.text_into(0, pk);
      s.text_into(1, revision);
      fn(pk, revision);
    }
  } catch (...) {
    s.reset();
    throw;
  }
  s.reset();
}

std::optional<std::string> LocalDatabase::get_meta(std::string_view key) {
  auto& s = statement("SELECT value FROM meta WHERE key = ?");
  s.bind(1, key);
  std::optional<std::string> out;
  if (s.step()) out = s.text(0);
  s.reset();
  return out;
}

void LocalDatabase::put_meta(std::string_view key, std::string_view json_value) {
  auto& s = statement("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
  s.bind(1, key).bind(2, json_value);
  s.run();
}

void LocalDatabase::delete_meta(std::string_view key) {
  auto& s = statement("DELETE FROM meta WHERE key = ?");
  s.bind(1, key);
  s.run();
}

void LocalDatabase::add_clipboard_row(const ClipboardRow& row) {
  // A plain INSERT: a duplicate id fails through fail, whereas put_clipboard_row replaces the row.
  auto& s = statement("INSERT INTO clipboard (id, ciphertext, nonce, copiedAt) VALUES (?,?,?,?)");
  s.bind(1, row.id).bind(2, row.ciphertext).bind(3, row.nonce).bind(4, row.copied_at);
  s.run();
}

void LocalDatabase::put_clipboard_row(const ClipboardRow& row) {
  auto& s = statement("INSERT OR REPLACE INTO clipboard (id, ciphertext, nonce, copiedAt) VALUES (?,?,?,?)");
  s.bind(1, row.id).bind(2, row.ciphertext).bind(3, row.nonce).bind(4, row.copied_at);
  s.run();
}

bool LocalDatabase::set_clipboard_copied_at(std::string_view id, std::string_view copied_at) {
  auto& s = statement("UPDATE clipboard SET copiedAt = ? WHERE id = ?");
  s.bind(1, copied_at).bind(2, id);
  s.run();
  // sqlite3_changes counts the rows changed by the last statement, so false means no row had that
  // id.
  return sqlite3_changes(db_) > 0;
}

void LocalDatabase::delete_clipboard_row(std::string_view id) {
  auto& s = statement("DELETE FROM clipboard WHERE id = ?");
  s.bind(1, id);
  s.run();
}

void LocalDatabase::delete_clipboard_rows(const std::vector<std::string>& ids) {
  // An empty list returns before any transaction is opened.
  if (ids.empty()) return;
  if (in_transaction_) {
    for (const auto& id : ids) delete_clipboard_row(id);
    return;
  }
  Transaction tx(*this);
  for (const auto& id : ids) delete_clipboard_row(id);
  tx.commit();
}

std::optional<std::string> LocalDatabase::get_google_status(std::string_view owner) {
  auto& s = statement("SELECT value FROM googleStatuses WHERE ownerId = ?");
  s.bind(1, owner);
  std::optional<std::string> out;
  if (s.step()) out = s.text(0);
  s.reset();
  return out;
}

void LocalDatabase::put_google_status(std::string_view owner, std::string_view payload, std::string_view cached_at) {
  // cached_at goes to the second parameter and payload to the third, following the column order
  // rather than the order of the arguments.
  auto& s = statement("INSERT OR REPLACE INTO googleStatuses (ownerId, cachedAt, value) VALUES (?, ?, ?)");
  s.bind(1, owner).bind(2, cached_at).bind(3, payload);
  s.run();
}

std::optional<std::string> LocalDatabase::get_calendar_colors(std::string_view owner) {
  auto& s = statement("SELECT value FROM calendarColors WHERE ownerId = ?");
  s.bind(1, owner);
  std::optional<std::string> out;
  if (s.step()) out = s.text(0);
  s.reset();
  return out;
}

void LocalDatabase::put_calendar_colors(std::string_view owner, std::string_view value) {
  auto& s = statement("INSERT OR REPLACE INTO calendarColors (ownerId, value) VALUES (?, ?)");
  s.bind(1, owner).bind(2, value);
  s.run();
}

std::vector<GoogleEventCacheRow> LocalDatabase::google_events_overlapping(std::string_view owner,
                                                                          std::string_view start,
                                                                          std::string_view end) {
  // Overlap test: an event is included when it starts before the range ends and ends after the
  // range starts. For example, the range 10:00–11:00 includes an event from 09:30 to 10:15 but not
  // one that ends at 10:00. The columns are TEXT, so the comparison is by string and orders by
  // time only when every value has the same sortable format.
  auto& s = statement(
      "SELECT eventId, start, \"end\", value FROM googleEvents WHERE ownerId = ? AND start < ? AND \"end\" > ?"
      " ORDER BY start, pk");
  // The range end fills the start < ? parameter and the range start fills "end" > ?, as the
  // overlap test needs.
  s.bind(1, owner).bind(2, end).bind(3, start);
  std::vector<GoogleEventCacheRow> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
  s.reset();
  return out;
}

void LocalDatabase::replace_google_events(std::string_view owner, std::string_view start, std::string_view end,
                                          const std::vector<GoogleEventCacheRow>& rows) {
  // The optional holds a transaction only when none is running, so the delete and the inserts are
  // all-or-nothing either way.
  std::optional<Transaction> tx;
  if (!in_transaction_) tx.emplace(*this);
  // Removes every cached event of this owner that overlaps the window, then inserts the given
  // rows, so the window holds only the fresh events.
  auto& gone = statement("DELETE FROM googleEvents WHERE ownerId = ? AND start < ? AND \"end\" > ?");
  gone.bind(1, owner).bind(2, end).bind(3, start);
  gone.run();
  for (const auto& row : rows) put_google_event(owner, row);
  if (tx) tx->commit();
}

void LocalDatabase::put_google_event(std::string_view owner, const GoogleEventCacheRow& row) {
  auto& s = statement(
      "INSERT OR REPLACE INTO googleEvents (pk, ownerId, eventId, start, \"end\", value) VALUES (?,?,?,?,?,?)");
  // The primary key is owner, ":" and the event id; for example owner "u1" and event "e9" give
  // "u1:e9". That makes event ids unique per owner.
  s.bind(1, std::string(owner) + ":" + row.event_id).bind(2, owner).bind(3, row.event_id);
  s.bind(4, row.start).bind(5, row.end).bind(6, row.payload);
  s.run();
}

void LocalDatabase::delete_google_event(std::string_view owner, std::string_view event_id) {
  auto& s = statement("DELETE FROM googleEvents WHERE pk = ?");
  s.bind(1, std::string(owner) + ":" + std::string(event_id));
  s.run();
}

std::vector<ClipboardRow> LocalDatabase::clipboard_newest(int offset, int limit) {
  // Newest first, with id as a tie-breaker, so paging through equal copiedAt values gives a stable
  // order.
  auto& s = statement("SELECT id, ciphertext, nonce, copiedAt FROM clipboard ORDER BY copiedAt DESC, id DESC"
                      " LIMIT ? OFFSET ?");
  // LIMIT is the first parameter and OFFSET the second, the reverse of the argument order.
  s.bind(1, limit).bind(2, offset);
  std::vector<ClipboardRow> out;
  while (s.step()) out.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
  s.reset();
  return out;
}

// In SQLite, a negative LIMIT means no limit, so every row is returned, newest first.
std::vector<ClipboardRow> LocalDatabase::all_clipboard_rows() { return clipboard_newest(0, -1); }

}  // namespace wendrix
