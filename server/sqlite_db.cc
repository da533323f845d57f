/*
 * Wraps the SQLite C API so that each handle is freed by a destructor and each error code becomes
 * a SqliteError. SqliteDatabase owns the connection and prepares statements. Each SqliteStatement
 * keeps the connection pointer so its errors can quote sqlite3_errmsg. SqliteTransaction brackets
 * a run of statements on one SqliteDatabase. A statement is used as bind, then step until false,
 * then reset before it runs again.
 */
#include "server/sqlite_db.h"

#include <sqlite3.h>

namespace wendrix::server {

SqliteDatabase::SqliteDatabase(const std::string& path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // On failure sqlite3_open_v2 may still return a handle carrying the error text, so that handle
    // is read first and then closed; only without a handle does the message come from the result
    // code.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError("cannot open database " + path + ": " + message);
  }
  // With extended codes on, a failure reports the finer result (for example a constraint kind)
  // rather than the bare primary code.
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(db_); }

void SqliteDatabase::exec(const char* sql) {
  char* error = nullptr;
  // The message sqlite3_exec hands back is allocated by SQLite, so it is copied before
  // sqlite3_free releases it.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw SqliteError(message);
  }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    throw SqliteError(std::string("cannot prepare statement: ") + sqlite3_errmsg(db_));
  }
  return SqliteStatement(db_, stmt);
}

int SqliteDatabase::changes() const { return sqlite3_changes(db_); }

void SqliteDatabase::set_busy_timeout(int ms) { sqlite3_busy_timeout(db_, ms); }

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  // The moved-from statement is left with a null handle, so its destructor's sqlite3_finalize has
  // nothing to release and the handle is finalised once.
  other.stmt_ = nullptr;
}

void SqliteStatement::check(int rc, const char* what) const {
  if (rc != SQLITE_OK) throw SqliteError(std::string(what) + ": " + sqlite3_errmsg(db_));
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string_view may end
  // before step() runs.
  check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind text");
  return *this;
}

SqliteStatement& SqliteStatement::bind_optional(int index, const std::optional<std::string>& text) {
  if (!text) {
    check(sqlite3_bind_null(stmt_, index), "bind null");
    return *this;
  }
  return bind(index, std::string_view(*text));
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value), "bind integer");
  return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view bytes) {
  check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT), "bind blob");
  return *this;
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other result, including SQLITE_BUSY once the busy timeout has run out, throws.
  throw SqliteError(std::string("statement failed: ") + sqlite3_errmsg(db_));
}

void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  // Clearing the bindings sets every parameter back to NULL, so the next run must bind again each
  // value it needs.
  sqlite3_clear_bindings(stmt_);
}

std::int64_t SqliteStatement::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string SqliteStatement::column_text(int index) const {
  // Blob access works for text too and does not stop at an embedded NUL.
  const void* data = sqlite3_column_blob(stmt_, index);
  // The size is read after the data pointer, so both describe the same conversion of the value.
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> SqliteStatement::column_optional_text(int index) const {
  // Checks the column type, because column_text would turn NULL into "" and lose the difference
  // from an empty string.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  return column_text(index);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  try {
    // Runs when commit() was not reached, including when COMMIT itself threw, since open_ is
    // cleared only after COMMIT succeeds.
    db_.exec("ROLLBACK");
  } catch (const SqliteError&) {
    // A failed statement may already have rolled the transaction back.
  }
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  open_ = false;
}

}  // namespace wendrix::server
