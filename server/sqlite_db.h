// A thin RAII layer over the SQLite C API: one connection, prepared statements with bound
// parameters (never SQL built from values), and a transaction guard. Not thread-safe: the
// owner serialises access. Every failure throws SqliteError.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace wendrix::server {

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteStatement;

class SqliteDatabase {
 public:
  // Opens (creating when absent) the database file.
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs SQL without parameters (schema, pragmas, BEGIN/COMMIT).
  void exec(const char* sql);
  SqliteStatement prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int changes() const;
  void set_busy_timeout(int ms);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;

  // Parameters are numbered from 1. Text and blobs are copied by SQLite.
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind_optional(int index, const std::optional<std::string>& text);  // null when absent
  SqliteStatement& bind(int index, std::int64_t value);
  SqliteStatement& bind_blob(int index, std::string_view bytes);

  // true when a row is ready, false when done.
  bool step();
  // Makes the statement ready to run again with new bindings.
  void reset();

  std::int64_t column_int(int index) const;
  std::string column_text(int index) const;  // text or blob bytes; "" for null
  std::optional<std::string> column_optional_text(int index) const;

 private:
  void check(int rc, const char* what) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// BEGIN IMMEDIATE on construction (the write lock is taken up front, so two writers wait
// on the busy timeout instead of failing on upgrade); ROLLBACK on destruction unless
// commit() was called.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void commit();

 private:
  SqliteDatabase& db_;
  bool open_ = true;
};

}  // namespace wendrix::server
