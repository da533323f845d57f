// A thin layer over libpq: connections, statements with bound parameters (never SQL built
// from values, always the binary protocol), a transaction guard and a connection pool.
// A PgConnection is used by one thread at a time; the pool hands them out. Every failure
// throws PgError with the server's message; a connection string (which may hold a
// password) never appears in a message.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace wendrix::server {

class PgError : public std::runtime_error {
 public:
  explicit PgError(const std::string& message, std::string sqlstate = {})
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  // The five-character SQLSTATE when the server reported the error; empty otherwise.
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// The parameters of one statement, $1, $2, … in the order they are added. Values are sent
// in binary with their type, so the SQL needs no casts except for arrays.
class PgParams {
 public:
  PgParams& text(std::string_view value);
  PgParams& bytes(std::string_view value);
  PgParams& optional_bytes(const std::optional<std::string>& value);  // null when absent
  PgParams& int64(std::int64_t value);
  PgParams& int32(std::int32_t value);
  PgParams& boolean(bool value);
  // One-dimensional arrays (bytea[], int8[], bool[]); a null pointer is a null element.
  PgParams& bytes_array(const std::vector<const std::string*>& values);
  PgParams& int64_array(const std::vector<std::int64_t>& values);
  PgParams& bool_array(const std::vector<bool>& values);

  std::size_t size() const { return values_.size(); }

 private:
  friend class PgConnection;
  void add(unsigned type, std::optional<std::string> value);

  std::vector<unsigned> types_;
  std::vector<std::optional<std::string>> values_;
};

// A statement's result rows (binary format). Columns are read by their SQL type: int2/4/8,
// bool, text and bytea.
class PgResult {
 public:
  explicit PgResult(pg_result* result);
  int rows() const;
  bool is_null(int row, int column) const;
  std::int64_t int64(int row, int column) const;
  bool boolean(int row, int column) const;
  std::string text(int row, int column) const;  // text or bytea bytes; "" for null
  std::optional<std::string> optional_text(int row, int column) const;
  // Rows an INSERT, UPDATE or DELETE touched.
  std::int64_t affected() const;

 private:
  friend class PgConnection;
  std::string_view raw(int row, int column) const;
  std::unique_ptr<pg_result, void (*)(pg_result*)> result_;
};

class PgConnection {
 public:
  // Connects with a libpq connection string or postgres:// URL. Throws PgError "cannot
  // connect to PostgreSQL: …" (libpq's reason: host, user and database, never the password).
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement; prepared once per connection and reused.
  PgResult exec(std::string_view sql, const PgParams& params = {});
  // Runs SQL without parameters, possibly several statements (schema changes).
  void exec_script(const char* sql);

  // False once the connection is lost or left inside a transaction: the pool then drops it.
  bool reusable() const;
  // For an idle connection: false when the database server has closed it meanwhile (a
  // restart, a terminated session), found without waiting.
  bool still_open();

 private:
  pg_conn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;  // SQL -> statement name
};

// BEGIN on construction (with `begin`'s options), ROLLBACK on destruction unless commit()
// was called.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& conn, const char* begin = "BEGIN");
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void commit();

 private:
  PgConnection& conn_;
  bool open_ = true;
};

// Up to `max_connections` connections, opened when first needed; acquire() waits while all
// are in use. A connection that broke is dropped on its return; an idle one the database
// server closed meanwhile (a restart) is dropped when next taken, and a new one opened in
// its place, so the request never sees it.
class PgPool {
 public:
  PgPool(std::string conninfo, std::size_t max_connections);
  ~PgPool();

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> conn) : pool_(pool), conn_(std::move(conn)) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PgConnection& operator*() const { return *conn_; }
    PgConnection* operator->() const { return conn_.get(); }

   private:
    PgPool& pool_;
    std::unique_ptr<PgConnection> conn_;
  };

  Lease acquire();

 private:
  void release(std::unique_ptr<PgConnection> conn);

  const std::string conninfo_;
  const std::size_t max_connections_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::size_t open_ = 0;  // idle plus leased (plus being opened)
};

}  // namespace wendrix::server
