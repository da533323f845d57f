// Recovery of a damaged local database: every row SQLite can still read is
// copied into a fresh database, which then takes the damaged one's place; the
// damaged file (with its write-ahead log) is kept beside it.
//
// How rows are read: through SQLite's own b-tree reader, table by table in key
// order. A read that meets a damaged page stops; the table is then read from
// its other end, and the rowids between the two are looked up one by one, so
// only the rows on damaged pages are lost. (SQLite's page-level recovery, the
// `.recover` command and the sqlite3_recover API, needs the sqlite_dbpage
// table, which Debian 12's libsqlite3 is built without.)
//
// Crash safety: the fresh database is written beside the old one and copied
// over it with SQLite's backup API in one transaction, so a crash at any point
// leaves the old database or the recovered one, never a mix; a file that is
// not a database at all is replaced by a rename.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace wendrix {

class RecoveryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RecoveryReport {
  std::filesystem::path database;
  std::filesystem::path damaged_copy;  // the database as it was found
  std::string integrity;               // SQLite's quick check of it: "ok" or the first problem
  bool every_row_read = true;          // no read met damage
  std::map<std::string, long> rows;    // per table, as saved
  std::map<std::string, long> records_by_kind;
  bool sync_cursor_reset = false;      // rows were lost: the next sync pulls everything again
};

// Recovers the database of `data_dir`. Refuses (RecoveryError) when another
// process has the data directory open or there is no database; any other
// failure leaves the database as it was.
RecoveryReport recover_database(const std::filesystem::path& data_dir);

}  // namespace wendrix
