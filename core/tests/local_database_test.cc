/*
 * Tests LocalDatabase against real SQLite files in a temporary directory. It covers creating and
 * upgrading the schema, whole-row record round trips, rollback of uncommitted transactions, and
 * refusal of files that are not databases, come from a newer version or cannot be written. Helpers
 * open the same file through the raw sqlite3 API, either to list its tables or to find and
 * overwrite a leaf page of `records`, and the damage tests check that LocalDatabase then refuses
 * every write. Forked child processes race two openers on a fresh file and drop root before
 * probing a read-only one.
 */
#include "core/local_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/tests/store_fixture.h"

namespace wendrix {
namespace {

using testing::TempDir;

// The primary key is "task:" + id and the revision "rev-" + id, which the tests look up by. The
// dirty flag defaults to 1, so sample("c", 0) adds a row that dirty_records leaves out.
Record sample(const std::string& id, int dirty = 1) {
  return Record{"task:" + id, id, "task", "section", "ct", "nonce", "rev-" + id, "2026-01-01T00:00:00.000Z",
                std::nullopt, false, dirty};
}

// Opens its own raw connection to the file, so the table list comes from what is on disk and not
// from LocalDatabase's view.
std::vector<std::string> table_names(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  std::vector<std::string> names;
  sqlite3_exec(
      raw, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
      [](void* out, int, char** values, char**) {
        // Called once per result row; values[0] is the name column, and returning 0 lets
        // sqlite3_exec go on to the next row.
        static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
        return 0;
      },
      &names, nullptr);
  sqlite3_close(raw);
  return names;
}

TEST(LocalDatabase, NewFileHasEveryTableAtVersionFour) {
  TempDir dir;
  auto db = LocalDatabase::open(dir.path() / "w.db");
  EXPECT_EQ(db->schema_version(), 4);
  // ORDER BY name sorts by bytes, which gives exactly this order for these all-lowercase-initial
  // names.
  EXPECT_EQ(table_names(dir.path() / "w.db"),
            (std::vector<std::string>{"calendarColors", "clipboard", "googleEvents", "googleStatuses", "meta",
                                      "records"}));
}

TEST(LocalDatabase, VersionOneFileGainsTheLaterTablesAndKeepsItsRows) {
  TempDir dir;
  const auto file = dir.path() / "w.db";
  {
    auto db = LocalDatabase::open(file);
    db->put_record(sample("a"));
    db->put_meta("syncCursor", "\"42\"");
    // Roll the file back to what a version 1 build left behind.
    db->exec("DROP TABLE clipboard; DROP TABLE googleStatuses; DROP TABLE googleEvents; DROP TABLE calendarColors;"
             "PRAGMA user_version=1");
  }
  // The inner scope closed the first connection, so this open meets a user_version of 1 and
  // upgrades it. The four dropped tables return empty, six in all, while the record and meta rows
  // written before survive.
  auto db = LocalDatabase::open(file);
  EXPECT_EQ(db->schema_version(), 4);
  EXPECT_EQ(table_names(file).size(), 6u);
  EXPECT_TRUE(db->all_clipboard_rows().empty());
  ASSERT_TRUE(db->get_record("task:a"));
  EXPECT_EQ(db->get_record("task:a")->revision, "rev-a");
  EXPECT_EQ(db->get_meta("syncCursor"), "\"42\"");
}

TEST(LocalDatabase, RecordRoundTripKeepsNullsAndReplacesWholeRows) {
  TempDir dir;
  auto db = LocalDatabase::open(dir.path() / "w.db");
  Record r = sample("a");
  r.parent_id.reset();
  r.server_updated_at = "2026-01-02T00:00:00.000Z";
  db->put_record(r);
  auto back = db->get_record(r.pk);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->parent_id);
  EXPECT_EQ(back->server_updated_at, r.server_updated_at);
  // put_record replaces the whole row, so clearing the optional here stores NULL instead of
  // keeping the earlier time.
  r.server_updated_at.reset();
  r.deleted = true;
  db->put_record(r);
  back = db->get_record(r.pk);
  EXPECT_FALSE(back->server_updated_at);
  EXPECT_TRUE(back->deleted);
  EXPECT_FALSE(db->get_record("task:missing"));
}

TEST(LocalDatabase, TransactionLeavesNothingBehindWhenNotCommitted) {
  TempDir dir;
  auto db = LocalDatabase::open(dir.path() / "w.db");
  try {
    LocalDatabase::Transaction tx(*db);
    db->put_record(sample("a"));
    db->put_clipboard_row({"c1", "ct", "n", "2026-01-01T00:00:00.000Z"});
    // The Transaction is destroyed by this throw without commit(), which must roll back both the
    // record and the clipboard row.
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(db->get_record("task:a"));
  EXPECT_TRUE(db->all_clipboard_rows().empty());
  // The connection still writes after the rollback. Of one dirty and one clean record,
  // dirty_records reports only the dirty one.
  db->put_records({sample("b"), sample("c", 0)});
  EXPECT_EQ(db->dirty_records().size(), 1u);
}

TEST(LocalDatabase, FileThatIsNotADatabaseIsRefusedAndLeftAsItWas) {
  TempDir dir;
  const auto file = dir.path() / "w.db";
  const std::string content(4096, 'x');
  // The temporary stream writes and closes at the end of the statement, before open reads the
  // file.
  std::ofstream(file) << content;
  try {
    LocalDatabase::open(file);
    FAIL() << "opened a file that is not a database";
  } catch (const DatabaseError& e) {
    // After the refusal the file must still hold exactly its 4096 'x' bytes.
    EXPECT_NE(std::string(e.what()).find("Cannot open the local database"), std::string::npos) << e.what();
  }
  std::ifstream in(file);
  std::string after((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(after, content);
}

// A leaf page of `records` with many rows written before it and after it.
int damaged_leaf_of_records(const std::filesystem::path& file) {
  // Page numbers come from the dbstat table, which lists each b-tree page of `records` by type.
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  std::vector<int> leaves;
  sqlite3_exec(
      raw, "SELECT pageno FROM dbstat WHERE name = 'records' AND pagetype = 'leaf' ORDER BY pageno",
      [](void* out, int, char** values, char**) {
        static_cast<std::vector<int>*>(out)->push_back(std::stoi(values[0]));
        return 0;
      },
      &leaves, nullptr);
  sqlite3_close(raw);
  // More than two leaves are needed so that the middle one has rows on both sides.
  EXPECT_GT(leaves.size(), 2u);
  // size/2 picks the middle leaf, for example index 2 of 5. Page 1 is only a fallback so that the
  // write still has a target.
  const int page = leaves.empty() ? 1 : leaves[leaves.size() / 2];
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // Pages are numbered from 1, so page p starts at (p - 1) * 4096 in a file with 4096-byte pages.
  f.seekp(static_cast<std::streamoff>(page - 1) * 4096);
  f.put('\0');  // no kind of b-tree page
  return page;
}

TEST(LocalDatabase, DamageFoundWhileReadingClosesTheFileToEveryLaterWrite) {
  TempDir dir;
  const auto file = dir.path() / "w.db";
  {
    auto db = LocalDatabase::open(file);
    std::vector<Record> rows;
    for (int i = 0; i < 200; ++i) {
      auto r = sample("t" + std::to_string(1000 + i));
      // 200 rows of 300-byte ciphertext spread over several leaf pages, which the damage helper
      // needs.
      r.ciphertext = std::string(300, 'c');
      rows.push_back(r);
    }
    db->put_records(rows);
  }
  damaged_leaf_of_records(file);
  std::ifstream in(file, std::ios::binary);
  // The damaged bytes are kept so that the test can later show that nothing was written to the
  // file.
  const std::string damaged((std::istreambuf_iterator<char>(in)), {});

  {
    auto db = LocalDatabase::open(file);  // the schema page is sound
    EXPECT_FALSE(db->damaged());
    try {
      // A full scan reaches the overwritten page and must fail with DatabaseDamagedError. Its
      // message names the recover command with this data directory.
      db->for_each_record([](const Record&) {}, false);
      FAIL() << "read past a damaged page";
    } catch (const DatabaseDamagedError& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("wendrix recover --data-dir " + dir.path().string()), std::string::npos)
          << e.what();
    }
    // The damaged state outlives the failed read and blocks every later write on this connection.
    EXPECT_TRUE(db->damaged());
    // Writes that would land on sound pages are refused all the same.
    EXPECT_THROW(db->put_record(sample("new")), DatabaseDamagedError);
    EXPECT_THROW(db->put_meta("syncCursor", "\"1\""), DatabaseDamagedError);
    // The write inside the Transaction is refused too, so commit is never reached.
    EXPECT_THROW(LocalDatabase::Transaction tx(*db); db->put_record(sample("in-tx")); tx.commit(), DatabaseDamagedError);
  }
  std::ifstream again(file, std::ios::binary);
  // Byte-for-byte equality with the damaged copy proves that no refused write reached the file.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), damaged);
}

TEST(LocalDatabase, TheIntegrityCheckNamesDamageThatNoReadHasMetYet) {
  TempDir dir;
  const auto file = dir.path() / "w.db";
  {
    auto db = LocalDatabase::open(file);
    for (int i = 0; i < 200; ++i) db->put_record(sample("t" + std::to_string(1000 + i)));
    // check_integrity returns nullopt for a sound file and a description of the problem otherwise.
    EXPECT_EQ(db->check_integrity(), std::nullopt);
  }
  damaged_leaf_of_records(file);
  auto db = LocalDatabase::open(file);
  const auto problem = db->check_integrity();
  ASSERT_TRUE(problem.has_value());
  // The integrity check alone marks the connection damaged, so writes are refused although no read
  // touched the bad page.
  EXPECT_TRUE(db->damaged());
  EXPECT_THROW(db->put_record(sample("new")), DatabaseDamagedError);
}

TEST(LocalDatabase, FileFromANewerVersionIsRefused) {
  TempDir dir;
  { LocalDatabase::open(dir.path() / "w.db")->exec("PRAGMA user_version=9"); }
  // Once user_version is raised above the 4 this code creates, open refuses the file.
  EXPECT_THROW(LocalDatabase::open(dir.path() / "w.db"), DatabaseError);
}

TEST(LocalDatabase, SecondConnectionWorksAlongsideAndALockHeldTooLongIsAClearError) {
  TempDir dir;
  const auto file = dir.path() / "w.db";
  auto first = LocalDatabase::open(file);
  // The second connection gets 50 ms, the time its write may wait on the held lock before failing.
  auto second = LocalDatabase::open(file, std::chrono::milliseconds(50));
  first->put_record(sample("a"));
  EXPECT_TRUE(second->get_record("task:a"));  // WAL: readers see committed rows

  // The uncommitted Transaction keeps the write lock on the first connection until commit().
  LocalDatabase::Transaction held(*first);
  first->put_record(sample("b"));
  EXPECT_FALSE(second->get_record("task:b"));  // uncommitted work is invisible
  try {
    second->put_record(sample("c"));
    FAIL() << "wrote through a held lock";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("locked by another process"), std::string::npos) << e.what();
  }
  // After commit the lock is free: the second connection's write goes through, and the first
  // connection reads it.
  held.commit();
  second->put_record(sample("c"));
  EXPECT_TRUE(first->get_record("task:c"));
}

TEST(LocalDatabase, ProcessesOpeningANewFileTogetherAllOpenIt) {
  // Switching a new file to WAL takes a lock SQLite does not wait for by itself.
  for (int round = 0; round < 300; ++round) {
    TempDir dir;
    const auto file = dir.path() / "w.db";
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
      // Each child ends with _exit, so it does not run the parent's test teardown or exit
      // handlers. Its exit code is 0 only if both open and put succeeded.
      const pid_t pid = fork();
      if (pid == 0) {
        try {
          LocalDatabase::open(file)->put_record(sample(std::to_string(i)));
          _exit(0);
        } catch (...) {
          _exit(1);
        }
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    // The parent then reads both children's records from the one file.
    auto db = LocalDatabase::open(file);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(db->get_record("task:" + std::to_string(i)));
  }
}

TEST(LocalDatabase, ClipboardRowsComeNewestFirstWithOffsetAndLimit) {
  TempDir dir;
  auto db = LocalDatabase::open(dir.path() / "w.db");
  for (int i = 0; i < 5; ++i) {
    // Ids c0 to c4 get capture times whose seconds are 0 to 4, so c4 is the newest.
    db->add_clipboard_row({"c" + std::to_string(i), "ct", "n", "2026-01-01T00:00:0" + std::to_string(i) + ".000Z"});
  }
  // A second row with an existing id is refused.
  EXPECT_THROW(db->add_clipboard_row({"c1", "ct", "n", "2026-01-01T00:00:09.000Z"}), DatabaseError);
  // The first argument skips the newest row (c4) and the second takes two rows, giving c3 and c2.
  const auto page = db->clipboard_newest(1, 2);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].id, "c3");
  EXPECT_EQ(page[1].id, "c2");
  // Returns whether a row matched. The new, later time then puts c0 first, so ordering follows
  // that time.
  EXPECT_TRUE(db->set_clipboard_copied_at("c0", "2026-01-02T00:00:00.000Z"));
  EXPECT_FALSE(db->set_clipboard_copied_at("missing", "2026-01-02T00:00:00.000Z"));
  EXPECT_EQ(db->clipboard_newest(0, 1)[0].id, "c0");
  // Unknown ids are ignored: five rows minus two leaves three.
  db->delete_clipboard_rows({"c0", "c1", "absent"});
  EXPECT_EQ(db->all_clipboard_rows().size(), 3u);
}

}  // namespace
}  // namespace wendrix

namespace wendrix {
namespace {

// Root may write any file, so the read-only case runs in a child process that
// gives up root first (skipped where that is not possible).
TEST(LocalDatabase, ReadOnlyFileIsAClearErrorAndStaysAsItWas) {
  testing::TempDir dir;
  const auto file = dir.path() / "w.db";
  { LocalDatabase::open(file)->put_record(sample("a")); }
  // The directory loses group and other write permission too, so an unprivileged user can create
  // no file next to the database.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  const auto before = std::filesystem::file_size(file);
  const pid_t child = fork();
  if (child == 0) {
    // Exit codes: 3 when dropping root failed, 4 when the file is still writable, 1 when open
    // succeeded, 2 when the message lacks "read-only", and 0 when the refusal is as expected.
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    if (access(file.c_str(), W_OK) == 0) _exit(4);  // still writable: nothing to prove here
    try {
      LocalDatabase::open(file);
      _exit(1);
    } catch (const DatabaseError& e) {
      _exit(std::string(e.what()).find("read-only") != std::string::npos ? 0 : 2);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4) GTEST_SKIP() << "cannot make an unwritable file here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The refused open left the file at its earlier size.
  EXPECT_EQ(std::filesystem::file_size(file), before);
}

}  // namespace
}  // namespace wendrix
