/*
 * Wraps libpq so every statement goes out with binary parameters and comes back as binary results.
 * PgParams encodes each value in PostgreSQL's binary form beside its type OID; PgConnection::exec
 * prepares each distinct SQL text once per connection, binds those values and checks the status;
 * PgResult decodes columns by their result type. PgTransaction brackets exec calls, and PgPool
 * lends each connection to one holder at a time through a Lease that returns it when destroyed.
 * Failures become PgError with the server's message and SQLSTATE.
 */
#include "server/pg_db.h"

#include <libpq-fe.h>

#include <poll.h>

#include <cstring>

namespace wendrix::server {
namespace {

// Type OIDs, fixed by PostgreSQL (pg_type.dat).
constexpr unsigned kBool = 16;
constexpr unsigned kBytea = 17;
constexpr unsigned kInt8 = 20;
constexpr unsigned kInt2 = 21;
constexpr unsigned kInt4 = 23;
constexpr unsigned kText = 25;
constexpr unsigned kBoolArray = 1000;
constexpr unsigned kByteaArray = 1001;
constexpr unsigned kInt8Array = 1016;

// Big-endian, as PostgreSQL's binary formats are: 0x01020304 appends the bytes 01 02 03 04.
void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void put_u64(std::string& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}

// Reads up to eight big-endian bytes as unsigned; callers cast to the signed width, so int4 bytes
// FF FF FF FE give 4294967294 here and -2 as int32.
std::uint64_t get_be(std::string_view bytes) {
  std::uint64_t v = 0;
  for (const char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

// The binary form array_recv reads: dimensions, null flag, element type, then each
// element as a length (-1 for null) and its bytes.
std::string array_header(unsigned element_type, std::size_t count, bool has_nulls) {
  std::string out;
  // An empty array writes only three words, with zero dimensions and no size or lower bound;
  // otherwise the count and lower bound 1 follow, 20 bytes in all.
  put_u32(out, count == 0 ? 0 : 1);
  put_u32(out, has_nulls ? 1 : 0);
  put_u32(out, element_type);
  if (count > 0) {
    put_u32(out, static_cast<std::uint32_t>(count));
    put_u32(out, 1);  // lower bound
  }
  return out;
}

// libpq messages end with a newline and may span lines; one line reads better in an error.
std::string one_line(const char* message) {
  // A null message becomes empty and reports as unknown error.
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "; ";
    } else {
      out += c;
    }
  }
  return out.empty() ? "unknown error" : out;
}

PgError result_error(pg_conn* conn, const PGresult* result) {
  // Prefers the result's primary message, falling back to the connection's last one when there is
  // no result or no such field; SQLSTATE stays empty when absent.
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* sqlstate = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string message = primary ? one_line(primary) : one_line(PQerrorMessage(conn));
  return PgError("PostgreSQL: " + message, sqlstate ? sqlstate : "");
}

void ignore_notice(void*, const char*) {}

}  // namespace

// The two vectors grow together, so index i holds the type and value of $i+1.
void PgParams::add(unsigned type, std::optional<std::string> value) {
  types_.push_back(type);
  values_.push_back(std::move(value));
}

PgParams& PgParams::text(std::string_view value) {
  add(kText, std::string(value));
  return *this;
}

PgParams& PgParams::bytes(std::string_view value) {
  add(kBytea, std::string(value));
  return *this;
}

PgParams& PgParams::optional_bytes(const std::optional<std::string>& value) {
  add(kBytea, value);
  return *this;
}

PgParams& PgParams::int64(std::int64_t value) {
  std::string out;
  put_u64(out, static_cast<std::uint64_t>(value));
  add(kInt8, std::move(out));
  return *this;
}

PgParams& PgParams::int32(std::int32_t value) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(value));
  add(kInt4, std::move(out));
  return *this;
}

PgParams& PgParams::boolean(bool value) {
  add(kBool, std::string(1, value ? '\1' : '\0'));
  return *this;
}

PgParams& PgParams::bytes_array(const std::vector<const std::string*>& values) {
  // A first pass finds nulls, whose flag precedes every element, and sizes the buffer: {"ab",
  // null} needs 4 + 2 + 4 = 10 bytes after the header.
  bool has_nulls = false;
  std::size_t total = 0;
  for (const std::string* v : values) {
    has_nulls = has_nulls || v == nullptr;
    total += 4 + (v ? v->size() : 0);
  }
  std::string out = array_header(kBytea, values.size(), has_nulls);
  out.reserve(out.size() + total);
  for (const std::string* v : values) {
    if (v == nullptr) {
      // -1 marks null; no bytes follow.
      put_u32(out, 0xFFFFFFFFu);  // -1: null
    } else {
      put_u32(out, static_cast<std::uint32_t>(v->size()));
      out += *v;
    }
  }
  add(kByteaArray, std::move(out));
  return *this;
}

PgParams& PgParams::int64_array(const std::vector<std::int64_t>& values) {
  std::string out = array_header(kInt8, values.size(), false);
  for (const std::int64_t v : values) {
    put_u32(out, 8);
    put_u64(out, static_cast<std::uint64_t>(v));
  }
  add(kInt8Array, std::move(out));
  return *this;
}

PgParams& PgParams::bool_array(const std::vector<bool>& values) {
  std::string out = array_header(kBool, values.size(), false);
  for (const bool v : values) {
    put_u32(out, 1);
    out += v ? '\1' : '\0';
  }
  add(kBoolArray, std::move(out));
  return *this;
}

PgResult::PgResult(pg_result* result) : result_(result, PQclear) {}

int PgResult::rows() const { return PQntuples(result_.get()); }

bool PgResult::is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }

std::string_view PgResult::raw(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column), static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::int64_t PgResult::int64(int row, int column) const {
  const std::string_view bytes = raw(row, column);
  // The width comes from the column's type OID, so int2 and int4 columns read too; the narrower
  // ones are sign-extended through their signed casts.
  switch (PQftype(result_.get(), column)) {
    case kInt8:
      return static_cast<std::int64_t>(get_be(bytes));
    case kInt4:
      return static_cast<std::int32_t>(get_be(bytes));
    case kInt2:
      return static_cast<std::int16_t>(get_be(bytes));
    default:
      throw PgError("PostgreSQL: column " + std::to_string(column) + " is not an integer");
  }
}

bool PgResult::boolean(int row, int column) const {
  if (PQftype(result_.get(), column) != kBool) {
    throw PgError("PostgreSQL: column " + std::to_string(column) + " is not a boolean");
  }
  const std::string_view bytes = raw(row, column);
  // A zero-length value, as a null column reads, gives false.
  return !bytes.empty() && bytes[0] != 0;
}

std::string PgResult::text(int row, int column) const { return std::string(raw(row, column)); }

std::optional<std::string> PgResult::optional_text(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

std::int64_t PgResult::affected() const {
  const char* n = PQcmdTuples(result_.get());
  // Commands that report no row count give an empty string, read as 0; "3" reads as 3.
  return (n && *n) ? std::stoll(n) : 0;
}

PgConnection::PgConnection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  if (conn_ == nullptr) throw PgError("cannot connect to PostgreSQL: out of memory");
  // The failed handle is finished here, since a throwing constructor never reaches the destructor.
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string reason = one_line(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError("cannot connect to PostgreSQL: " + reason);
  }
  // The server's notices ("relation already exists, skipping") are not ours to print.
  PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
}

PgConnection::~PgConnection() { PQfinish(conn_); }

PgResult PgConnection::exec(std::string_view sql, const PgParams& params) {
  const int n = static_cast<int>(params.size());
  std::string key(sql);
  auto found = prepared_.find(key);
  if (found == prepared_.end()) {
    // The SQL text is the cache key and names follow its size, so the third distinct SQL becomes
    // w3. A failed prepare is not recorded and is retried under the same name next time; parameter
    // types are fixed by the first call.
    const std::string name = "w" + std::to_string(prepared_.size() + 1);
    PgResult prepared(PQprepare(conn_, name.c_str(), key.c_str(), n,
                                params.types_.data()));
    const PGresult* r = prepared.result_.get();
    if (r == nullptr || PQresultStatus(r) != PGRES_COMMAND_OK) throw result_error(conn_, r);
    found = prepared_.emplace(std::move(key), name).first;
  }
  std::vector<const char*> values(n);
  std::vector<int> lengths(n);
  std::vector<int> formats(n, 1);
  for (int i = 0; i < n; ++i) {
    const auto& v = params.values_[i];
    // The pointers borrow the strings in params for the call; a null pointer sends SQL NULL.
    values[i] = v ? v->data() : nullptr;
    lengths[i] = v ? static_cast<int>(v->size()) : 0;
  }
  PgResult result(
      PQexecPrepared(conn_, found->second.c_str(), n, values.data(), lengths.data(), formats.data(), 1));
  const PGresult* r = result.result_.get();
  const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw result_error(conn_, r);
  return result;
}

void PgConnection::exec_script(const char* sql) {
  PgResult result(PQexec(conn_, sql));
  const PGresult* r = result.result_.get();
  const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw result_error(conn_, r);
}

bool PgConnection::reusable() const {
  return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool PgConnection::still_open() {
  // An idle connection has nothing to read unless the server sent a notice or said goodbye:
  // its last message, then the end of the stream, which libpq sees on a later read.
  for (int reads = 0; reads < 8 && PQstatus(conn_) == CONNECTION_OK; ++reads) {
    pollfd p{PQsocket(conn_), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    // A failed read means the server closed the socket; a read that took its last message lets a
    // later pass see the end of stream, up to eight passes.
    if (PQconsumeInput(conn_) != 1) return false;
  }
  return PQstatus(conn_) == CONNECTION_OK;
}

PgTransaction::PgTransaction(PgConnection& conn, const char* begin) : conn_(conn) { conn_.exec_script(begin); }

PgTransaction::~PgTransaction() {
  if (!open_) return;
  try {
    conn_.exec_script("ROLLBACK");
  } catch (const PgError&) {
    // The connection is not idle afterwards, so the pool drops it.
  }
}

void PgTransaction::commit() {
  // Cleared before COMMIT, so a failing COMMIT does not also bring a ROLLBACK from the destructor.
  open_ = false;
  conn_.exec_script("COMMIT");
}

PgPool::PgPool(std::string conninfo, std::size_t max_connections)
    : conninfo_(std::move(conninfo)), max_connections_(max_connections < 1 ? 1 : max_connections) {}

PgPool::~PgPool() = default;

PgPool::Lease::~Lease() { pool_.release(std::move(conn_)); }

PgPool::Lease PgPool::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return !idle_.empty() || open_ < max_connections_; });
  while (!idle_.empty()) {
    std::unique_ptr<PgConnection> conn = std::move(idle_.back());
    idle_.pop_back();
    if (conn->still_open()) return Lease(*this, std::move(conn));
    // Each dead one frees its slot: with open_ at 5 and two dead idle ones it drops to 3, and the
    // new connection makes it 4.
    --open_;  // and in its place a new one below
  }
  // The slot is reserved under the lock and the connect runs outside it, so concurrent acquirers
  // cannot pass max_connections_ during a slow connect.
  ++open_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<PgConnection>(conninfo_));
  } catch (...) {
    lock.lock();
    // A failed connect returns its slot and wakes one waiter.
    --open_;
    available_.notify_one();
    throw;
  }
}

void PgPool::release(std::unique_ptr<PgConnection> conn) {
  const bool keep = conn && conn->reusable();
  // Closing may talk to the server, so it happens before the lock is taken.
  if (!keep) conn.reset();  // closed before taking the lock
  std::lock_guard lock(mutex_);
  if (keep) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
  available_.notify_one();
}

}  // namespace wendrix::server
