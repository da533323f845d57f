// Switching a SQLite file to write-ahead logging when several processes open it at once.
// SQLite does not run the busy handler for "PRAGMA journal_mode=WAL", so two processes
// opening a new file together see "database is locked" at once. This waits and retries
// within the caller's budget instead. WAL is a property of the file: once it is set, an
// open only reads the mode and takes no lock. Depends on SQLite alone, so the server
// uses it too.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace wendrix {

// The SQLite result code of the last try: SQLITE_OK once the file is in WAL mode (or in a
// mode that cannot change, such as an in-memory database's), SQLITE_BUSY when the budget
// ran out, any other code as SQLite gave it; sqlite3_errmsg(db) tells more.
inline int set_wal_mode(sqlite3* db, std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return rc;
    if (std::chrono::steady_clock::now() + pause > deadline) return rc;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace wendrix
