#include "core/database_recovery.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/local_database.h"
#include "core/workspace_files.h"

namespace wendrix {
namespace {

namespace fs = std::filesystem;

// Rowids looked up one by one past the last readable row when a table's end
// cannot be read either (its last leaf is damaged).
constexpr sqlite3_int64 kBlindProbeSpan = 1 << 20;

constexpr const char* kFreshPrefix = "wendrix.db.recovering-";
constexpr const char* kPartialSuffix = ".partial";

bool is_damage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::string sql_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class Connection {
 public:
  Connection(const fs::path& path, int flags) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      throw RecoveryError("Cannot open " + path.string() + ": " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }

  // Runs `sql`; returns SQLite's code, the message in `error`.
  int try_exec(const std::string& sql, std::string* error = nullptr) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (error) *error = err ? err : "";
    sqlite3_free(err);
    return rc;
  }
  void exec(const std::string& sql) {
    std::string error;
    if (try_exec(sql, &error) != SQLITE_OK) throw RecoveryError("Recovery failed: " + error);
  }

 private:
  sqlite3* db_ = nullptr;
};

class Query {
 public:
  Query(sqlite3* db, const std::string& sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
  }
  ~Query() { sqlite3_finalize(stmt_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  bool prepared() const { return rc_ == SQLITE_OK; }
  int prepare_code() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }
  std::string error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// The first answer of a one-value query, or SQLite's message when it fails.
std::string first_text(sqlite3* db, const std::string& sql) {
  Query q(db, sql);
  if (!q.prepared()) return q.error();
  const int rc = sqlite3_step(q.get());
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(q.get(), 0);
    return text ? reinterpret_cast<const char*>(text) : "";
  }
  return rc == SQLITE_DONE ? "" : q.error();
}

long count_rows(sqlite3* db, const std::string& sql) {
  Query q(db, sql);
  if (!q.prepared() || sqlite3_step(q.get()) != SQLITE_ROW) throw RecoveryError("Recovery failed: " + q.error());
  return static_cast<long>(sqlite3_column_int64(q.get(), 0));
}

struct ValueFree {
  void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

// Copies one table from the damaged database into the fresh one, reading
// around damaged pages (see the header).
class TableCopy {
 public:
  TableCopy(sqlite3* src, sqlite3* dst, std::string table) : src_(src), table_(std::move(table)) {
    Query info(dst, "PRAGMA table_info(" + sql_name(table_) + ")");
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
      const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
      columns_ += (columns_.empty() ? "" : ", ") + sql_name(column);
      ++column_count_;
      if (sqlite3_column_int(info.get(), 5) == 1) key_ = sql_name(column);
    }
    // A table with rows identified by rowid is read (and probed) by rowid.
    rowid_ = Query(dst, "SELECT rowid FROM " + sql_name(table_) + " LIMIT 0").prepared();
    if (rowid_) key_ = "rowid";
    std::string insert = "INSERT OR IGNORE INTO " + sql_name(table_) + " (" + (rowid_ ? "rowid, " : "") + columns_ +
                         ") VALUES (?";
    for (int i = 1; i < column_count_ + (rowid_ ? 1 : 0); ++i) insert += ", ?";
    insert_ = std::make_unique<Query>(dst, insert + ")");
    if (!insert_->prepared()) throw RecoveryError("Recovery failed: " + insert_->error());
  }

  // Copies every readable row; false when some could not be read.
  bool run() {
    const std::string probe = "SELECT 1 FROM " + sql_name(table_) + " LIMIT 0";
    if (Query q(src_, probe); !q.prepared()) {
      // A table an older schema did not have yet is simply empty; one that
      // the damaged schema hides is lost.
      return !is_damage(q.prepare_code()) && q.error().rfind("no such table", 0) == 0;
    }
    const Scan forward = scan(nullptr, nullptr, true);
    if (forward.finished) return true;
    const Scan backward = scan(forward.last.get(), nullptr, false);
    if (backward.finished || !rowid_) return false;
    const sqlite3_int64 from = forward.last ? sqlite3_value_int64(forward.last.get()) : 0;
    const sqlite3_int64 to = backward.last ? sqlite3_value_int64(backward.last.get()) : from + kBlindProbeSpan;
    probe_between(from, to);
    return false;
  }

 private:
  struct Scan {
    Value last;  // key of the last row read; null when none
    bool finished = false;
  };

  // Reads rows with key > after and < before (each when given), ascending or
  // descending, copying each, until the end or a read error.
  Scan scan(sqlite3_value* after, sqlite3_value* before, bool ascending) {
    std::string sql = "SELECT " + key_ + ", " + columns_ + " FROM " + sql_name(table_);
    std::vector<sqlite3_value*> bounds;
    if (after) {
      sql += " WHERE " + key_ + " > ?";
      bounds.push_back(after);
    }
    if (before) {
      sql += std::string(after ? " AND " : " WHERE ") + key_ + " < ?";
      bounds.push_back(before);
    }
    sql += " ORDER BY " + key_ + (ascending ? " ASC" : " DESC");
    Query q(src_, sql);
    Scan out;
    if (!q.prepared()) return out;
    for (std::size_t i = 0; i < bounds.size(); ++i) sqlite3_bind_value(q.get(), static_cast<int>(i + 1), bounds[i]);
    for (;;) {
      const int rc = sqlite3_step(q.get());
      if (rc == SQLITE_DONE) {
        out.finished = true;
        return out;
      }
      if (rc != SQLITE_ROW) return out;
      copy_row(q.get());
      out.last.reset(sqlite3_value_dup(sqlite3_column_value(q.get(), 0)));
    }
  }

  // Looks up each rowid in (from, to): a lookup reaches a readable leaf even
  // when the pages around it are damaged; from a row found, reads on.
  void probe_between(sqlite3_int64 from, sqlite3_int64 to) {
    Query one(src_, "SELECT rowid, " + columns_ + " FROM " + sql_name(table_) + " WHERE rowid = ?");
    if (!one.prepared()) return;
    for (sqlite3_int64 r = from + 1; r < to;) {
      sqlite3_bind_int64(one.get(), 1, r);
      const bool found = sqlite3_step(one.get()) == SQLITE_ROW;
      if (found) copy_row(one.get());
      sqlite3_reset(one.get());
      if (!found) {
        ++r;
        continue;
      }
      Value lower = int_value(r);
      Value upper = int_value(to);
      const Scan run = scan(lower.get(), upper.get(), true);
      if (run.finished) return;
      r = (run.last ? sqlite3_value_int64(run.last.get()) : r) + 1;
    }
  }

  Value int_value(sqlite3_int64 v) {
    Query q(src_, "SELECT ?");
    sqlite3_bind_int64(q.get(), 1, v);
    sqlite3_step(q.get());
    return Value(sqlite3_value_dup(sqlite3_column_value(q.get(), 0)));
  }

  // Column 0 is the key (the rowid for rowid tables), then the table's columns.
  void copy_row(sqlite3_stmt* row) {
    sqlite3_stmt* ins = insert_->get();
    const int first = rowid_ ? 0 : 1;
    for (int i = first; i <= column_count_; ++i) sqlite3_bind_value(ins, i - first + 1, sqlite3_column_value(row, i));
    const int rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    if (rc != SQLITE_DONE) throw RecoveryError("Recovery failed: cannot store a row in the fresh database: " + insert_->error());
  }

  sqlite3* src_;
  std::string table_;
  std::string columns_;
  int column_count_ = 0;
  std::string key_;
  bool rowid_ = false;
  std::unique_ptr<Query> insert_;
};

std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm {};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

void sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw RecoveryError("Cannot open " + path.string() + ": " + std::strerror(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && !(flags & O_DIRECTORY)) throw RecoveryError("Cannot flush " + path.string() + ": " + std::strerror(err));
}

// Copies `from` to `to`, flushed; a copy cut short keeps the ".partial" name.
void copy_durably(const fs::path& from, const fs::path& to) {
  const fs::path partial = to.string() + kPartialSuffix;
  std::error_code ec;
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
  if (ec) throw RecoveryError("Cannot copy " + from.string() + " to " + partial.string() + ": " + ec.message());
  sync_path(partial, O_RDONLY);
  fs::rename(partial, to, ec);
  if (ec) throw RecoveryError("Cannot rename " + partial.string() + ": " + ec.message());
}

void remove_database_files(const fs::path& db) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + suffix, ec);
}

// Leftovers of a recovery that was cut short: the data directory is locked
// exclusively, so nothing uses them.
void remove_leftovers(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const bool partial = name.size() > std::strlen(kPartialSuffix) &&
                         name.compare(name.size() - std::strlen(kPartialSuffix), std::string::npos, kPartialSuffix) == 0;
    if (name.rfind(kFreshPrefix, 0) == 0 || (name.rfind("wendrix.db.damaged-", 0) == 0 && partial)) {
      stale.push_back(entry.path());
    }
  }
  for (const auto& p : stale) fs::remove(p, ec);
}

}  // namespace

RecoveryReport recover_database(const fs::path& data_dir) {
  const fs::path db = data_dir / kDatabaseFileName;
  std::error_code ec;
  if (!fs::is_regular_file(db, ec)) {
    throw RecoveryError("There is no Wendrix database to recover in " + data_dir.string());
  }
  const auto lock = DataDirectoryLock::try_exclusive(data_dir);
  if (!lock) {
    throw RecoveryError("Another Wendrix process has " + data_dir.string() +
                        " open (the desktop app, wendrix serve or a wendrix command). Quit it, then run wendrix "
                        "recover again.");
  }
  remove_leftovers(data_dir);

  RecoveryReport report;
  report.database = db;
  std::string stamp = utc_stamp();
  for (int n = 2; fs::exists(data_dir / ("wendrix.db.damaged-" + stamp), ec); ++n) {
    stamp = utc_stamp() + "-" + std::to_string(n);
  }
  report.damaged_copy = data_dir / ("wendrix.db.damaged-" + stamp);
  const fs::path fresh = data_dir / (kFreshPrefix + stamp);

  // Nothing below changes the database until the fresh copy is complete; a
  // failure before that leaves it as it was, and takes back the copies.
  bool replaced = false;
  struct Cleanup {
    const fs::path& fresh;
    const RecoveryReport& report;
    const bool& replaced;
    ~Cleanup() {
      remove_database_files(fresh);
      if (!replaced) remove_database_files(report.damaged_copy);
    }
  } cleanup{fresh, report, replaced};

  copy_durably(db, report.damaged_copy);
  if (fs::exists(db.string() + "-wal", ec)) copy_durably(db.string() + "-wal", report.damaged_copy.string() + "-wal");

  {
    Connection src(db, SQLITE_OPEN_READWRITE);
    // Read only, and leave the log where it is when closing.
    sqlite3_db_config(src.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    src.try_exec("PRAGMA query_only=1");
    report.integrity = first_text(src.get(), "PRAGMA quick_check(1)");
    std::string page_size = first_text(src.get(), "PRAGMA page_size");
    if (page_size.empty() || page_size.find_first_not_of("0123456789") != std::string::npos) page_size = "4096";

    {
      // The fresh file gets the old one's page size (the backup below needs it),
      // then the current schema.
      Connection create(fresh, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      create.exec("PRAGMA page_size=" + page_size + "; PRAGMA journal_mode=WAL;");
    }
    LocalDatabase::open(fresh).reset();

    Connection dst(fresh, SQLITE_OPEN_READWRITE);
    std::vector<std::string> tables;
    {
      Query q(dst.get(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
      while (sqlite3_step(q.get()) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)));
    }
    dst.exec("BEGIN");
    for (const auto& table : tables) {
      if (!TableCopy(src.get(), dst.get(), table).run()) report.every_row_read = false;
    }
    if (!report.every_row_read) {
      // Rows lost here may be on the server: the next sync asks for everything.
      dst.exec("DELETE FROM meta WHERE key LIKE 'syncCursor%'");
      report.sync_cursor_reset = sqlite3_changes(dst.get()) > 0;
    }
    dst.exec("COMMIT");
    for (const auto& table : tables) report.rows[table] = count_rows(dst.get(), "SELECT count(*) FROM " + sql_name(table));
    {
      Query q(dst.get(), "SELECT kind, count(*) FROM records GROUP BY kind ORDER BY kind");
      while (sqlite3_step(q.get()) == SQLITE_ROW) {
        report.records_by_kind[reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0))] =
            static_cast<long>(sqlite3_column_int64(q.get(), 1));
      }
    }
    if (const auto check = first_text(dst.get(), "PRAGMA quick_check(1)"); check != "ok") {
      throw RecoveryError("Recovery failed: the fresh database does not pass SQLite's check (" + check +
                          "); the database was left as it was");
    }
  }

  // The swap: SQLite's backup writes every page of the fresh database into
  // the old file in one transaction of its log.
  {
    Connection source(fresh, SQLITE_OPEN_READWRITE);
    Connection target(db, SQLITE_OPEN_READWRITE);
    sqlite3_db_config(target.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int rc = SQLITE_NOTADB;
    if (sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main")) {
      rc = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
    } else {
      rc = sqlite3_errcode(target.get());
    }
    if (rc == SQLITE_DONE) {
      replaced = true;
      target.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } else if (!is_damage(rc) && (rc & 0xFF) != SQLITE_READONLY) {
      throw RecoveryError(std::string("Recovery failed: cannot write the recovered rows into ") + db.string() + ": " +
                          sqlite3_errmsg(target.get()));
    }
  }
  if (!replaced) {
    // The old file is no database SQLite can write into (its first page is
    // damaged, or its page size differs): its log is no use either.
    std::error_code ignored;
    fs::remove(db.string() + "-wal", ignored);
    fs::remove(db.string() + "-shm", ignored);
    if (::rename(fresh.c_str(), db.c_str()) != 0) {
      throw RecoveryError("Cannot replace " + db.string() + ": " + std::strerror(errno));
    }
    replaced = true;
    sync_path(data_dir, O_RDONLY | O_DIRECTORY);
  }
  return report;
}

}  // namespace wendrix
