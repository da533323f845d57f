// Black-box tests of damaged data: a real SQLite file with a damaged page, a
// credential file that went missing, and `wendrix recover`, with the real
// `wendrix` binary on a real data directory.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "core/tests/store_fixture.h"
#include "core/workspace_files.h"
#include "native/tests/cli_runner.h"
#include "native/tests/serve_process.h"

namespace wendrix {
namespace {

using testing::CommandResult;
using testing::slurp;
namespace fs = std::filesystem;

// 300 tasks with titles of about 210 characters spread `records` over many 4096-byte leaf pages.
// middle_leaf_of_records relies on this when it expects more than four leaves.
constexpr int kTasks = 300;

// `dir` holds the data, runtime and config directories. `scratch` holds only each command's stdin,
// stdout and stderr files, so the listing of the data directory sees nothing but Wendrix's own
// files.
class DamagedDataTest : public ::testing::Test {
 protected:
  // The same HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR values are set on this process in
  // make_workspace. This is how the CLI and the in-process open_workspace find one credential file
  // and one vault key.
  void SetUp() override {
    // Created ahead of time because XDG_RUNTIME_DIR is pointed at it.
    fs::create_directories(runtime());
    // Without a session bus the credentials go to the file, as on a machine without a keyring.
    env = "HOME=" + testing::quote(dir.path().string()) + " XDG_CONFIG_HOME=" +
          testing::quote((dir.path() / "config").string()) + " XDG_RUNTIME_DIR=" + testing::quote(runtime().string()) +
          " DBUS_SESSION_BUS_ADDRESS= WENDRIX_SERVER_URL=http://127.0.0.1:9 ";
  }

  // `prefix` follows `env`, so it can add assignments or wrap the binary in commands such as
  // `timeout 30 `.
  CommandResult wendrix(const std::string& args, const std::string& prefix = "") {
    return testing::run_wendrix(scratch.path(), env + prefix, args, data());
  }
  // A failing `state` is recorded as a test failure, but its stdout is still parsed, because the
  // damage tests rely on the CLI printing JSON even on refusal.
  nlohmann::json state() {
    const auto r = wendrix("state");
    EXPECT_EQ(r.code, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  fs::path data() const { return dir.path() / "data"; }
  fs::path database() const { return data() / kDatabaseFileName; }
  fs::path runtime() const { return dir.path() / "runtime"; }
  // Size of the SQLite write-ahead log next to the database. The error_code overload turns a
  // missing log into 0 instead of throwing.
  std::uintmax_t wal_bytes() const {
    std::error_code ec;
    const auto size = fs::file_size(database().string() + "-wal", ec);
    return ec ? 0 : size;
  }
  // Counts rows straight from the file, apart from the CLI. It returns -1 when the query yields no
  // row.
  long stored_records() const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &q, nullptr);
    const long n = sqlite3_step(q) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(q, 0)) : -1;
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
  }

  // A workspace of kTasks tasks with long titles, so that `records` spans many pages.
  // Returns the titles.
  std::set<std::string> make_workspace() {
    // The first CLI run creates the vault key, the credential file and the seed data before the
    // workspace is opened in this process.
    const auto first = wendrix("state");  // key, credential file and seed, as the CLI makes them
    EXPECT_EQ(first.code, 0) << first.err;
    std::set<std::string> titles;
    {
      // Set on the test process itself, with the same values as the prefix in SetUp, so
      // open_workspace reaches the same file credential store as the CLI.
      setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
      setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
      // `w` lives only inside this block, so its connection is closed before the log check below.
      auto w = open_workspace(data());
      for (int i = 0; i < kTasks; ++i) {
        // For example, i = 7 gives "task 7 " followed by 200 'x' characters. The number keeps each
        // title unique, so the set ends up with kTasks entries.
        const std::string title = "task " + std::to_string(i) + " " + std::string(200, 'x');
        w.store->create_inbox_task(title);
        titles.insert(title);
      }
    }
    // The last connection has closed: the log is folded into the file.
    EXPECT_FALSE(fs::exists(database().string() + "-wal"));
    return titles;
  }

  // One row of dbstat: the page number and its cell count, which for a leaf of `records` is the
  // number of rows stored on it.
  struct Page {
    int number = 0;
    int cells = 0;
  };

  // A leaf page of `records` in the middle of the table.
  Page middle_leaf_of_records() {
    // The dbstat virtual table lists every b-tree page. Leaves are collected in page order so the
    // middle one is away from both ends of the table.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT pageno, ncell FROM dbstat WHERE name = 'records' AND pagetype = 'leaf' ORDER BY pageno",
                       -1, &q, nullptr);
    std::vector<Page> leaves;
    while (sqlite3_step(q) == SQLITE_ROW) leaves.push_back({sqlite3_column_int(q, 0), sqlite3_column_int(q, 1)});
    sqlite3_finalize(q);
    sqlite3_close(db);
    EXPECT_GT(leaves.size(), 4u);
    // With 10 leaves this picks index 5. With none it returns page 0 and a cell count of 0, after
    // the expectation above has already failed.
    return leaves.empty() ? Page{} : leaves[leaves.size() / 2];
  }

  // Overwrites `bytes` at `offset` of the database file.
  void overwrite(std::size_t offset, const std::string& bytes) {
    // Opened for both input and output so the file is not truncated; only the given bytes change
    // in place.
    std::fstream f(database(), std::ios::in | std::ios::out | std::ios::binary);
    // damage_page passes (number - 1) * 4096, treating pages as 4096 bytes and numbered from 1, so
    // page 3 starts at byte 8192.
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Makes a b-tree page unreadable: its page type byte names no kind of page.
  void damage_page(int number) { overwrite(static_cast<std::size_t>(number - 1) * 4096, std::string(1, '\x00')); }

  std::string env;
  testing::TempDir dir;
  testing::TempDir scratch;
};

TEST_F(DamagedDataTest, ADamagedPageStopsEveryFrontWithTheWayOutAndNothingIsWritten) {
  make_workspace();
  damage_page(middle_leaf_of_records().number);
  // The damaged bytes are snapshotted so each front can be shown to leave the file exactly as it
  // was.
  const std::string damaged = slurp(database());

  // `name` labels failure messages, `args` goes after the binary, and `prefix` wraps it, for
  // example in a timeout.
  struct Front {
    const char* name;
    std::string args;
    std::string prefix;
  };
  // `serve` runs under a 30-second timeout, so a server that wrongly started would be killed, and
  // its exit code would then fail the check for 1.
  std::vector<Front> fronts = {
      {"state", "state", ""},
      {"call", "call createInboxTask '{\"title\":\"written into a damaged file\"}'", ""},
      {"serve", "serve --port 0", "timeout 30 "},
  };
  // The desktop needs a display; its start-up takes the same path.
  if (std::system("command -v xvfb-run >/dev/null 2>&1") == 0) fronts.push_back({"desktop", "", "timeout 60 xvfb-run -a "});
  for (const auto& front : fronts) {
    const auto r = wendrix(front.args, front.prefix);
    // Every front must fail the same way, before anything touches the file.
    EXPECT_EQ(r.code, 1) << front.name << ": " << r.err;
    EXPECT_NE(r.err.find("Cannot open the local database " + database().string() + ": it is damaged"),
              std::string::npos)
        << front.name << ": " << r.err;
    EXPECT_NE(r.err.find("nothing was written to it"), std::string::npos) << front.name;
    EXPECT_NE(r.err.find("wendrix recover --data-dir " + data().string()), std::string::npos) << front.name;
    // Byte-for-byte equality shows no front wrote to the damaged file.
    EXPECT_EQ(slurp(database()), damaged) << front.name;
    EXPECT_EQ(wal_bytes(), 0u) << front.name;  // nothing waits in the log either
  }
}

TEST_F(DamagedDataTest, RecoverSavesEveryRowOutsideTheDamagedPageKeepsTheDamagedFileAndTheAppOpens) {
  const auto titles = make_workspace();
  const auto before = state();
  // Counted before the damage; this total includes the seed rows as well as the tasks.
  const long stored = stored_records();
  // The chosen leaf's cell count is how many rows the damage removes. For example, if 301 rows are
  // stored and the leaf holds 12 cells, 289 rows and 288 tasks are expected to be saved.
  const auto leaf = middle_leaf_of_records();
  damage_page(leaf.number);
  const std::string damaged = slurp(database());

  const auto r = wendrix("recover");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["database"], database().string());
  EXPECT_FALSE(report["everyRowRead"]);
  EXPECT_NE(report["integrity"], "ok");
  // Exactly the rows on the damaged page (tasks, written after the seed) are lost.
  EXPECT_EQ(report["savedRows"]["records"], stored - leaf.cells) << r.out;
  EXPECT_EQ(report["savedRecordsByKind"]["task"], kTasks - leaf.cells) << r.out;
  EXPECT_EQ(report["savedRecordsByKind"]["folder"], 1);

  // The damaged file is kept beside the new one, under a name starting with "wendrix.db.damaged-",
  // holding the exact damaged bytes.
  const fs::path copy = report["damagedCopy"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), data());
  EXPECT_EQ(copy.filename().string().rfind("wendrix.db.damaged-", 0), 0u) << copy;
  EXPECT_EQ(slurp(copy), damaged);

  const auto after = state();
  ASSERT_EQ(after["tasks"].size(), static_cast<std::size_t>(kTasks - leaf.cells));
  // Each surviving task must carry a title the workspace really made, so recovery invents or
  // garbles none.
  for (const auto& t : after["tasks"]) EXPECT_TRUE(titles.count(t["title"])) << t["title"];
  EXPECT_EQ(after["folders"], before["folders"]);
  // The recovered store must accept writes, and the count grows by exactly one.
  const auto write = wendrix("call createInboxTask '{\"title\":\"after the recovery\"}'");
  EXPECT_EQ(write.code, 0) << write.err;
  EXPECT_EQ(state()["tasks"].size(), static_cast<std::size_t>(kTasks - leaf.cells + 1));

  // The recovered file is sound.
  sqlite3* db = nullptr;
  // SQLite's own integrity check must pass on the rebuilt file.
  ASSERT_EQ(sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "ok");
  sqlite3_finalize(q);
  sqlite3_close(db);
}

TEST_F(DamagedDataTest, RecoverOfASoundDatabaseLosesNothing) {
  make_workspace();
  const auto before = state();
  const auto r = wendrix("recover");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["integrity"], "ok");
  EXPECT_TRUE(report["everyRowRead"]);
  // A sound database keeps its sync cursor.
  EXPECT_FALSE(report["syncCursorReset"]);
  EXPECT_EQ(report["savedRecordsByKind"]["task"], kTasks);
  const auto after = state();
  for (const char* list : {"folders", "notes", "taskSections", "tasks"}) EXPECT_EQ(after[list], before[list]) << list;
}

TEST_F(DamagedDataTest, AFileWhoseHeaderIsDamagedIsRefusedAndRecoverMakesAFreshOne) {
  make_workspace();
  // SQLite's file header is the first 100 bytes. Filling them with 0x7f makes SQLite reject the
  // file as not a database.
  overwrite(0, std::string(100, '\x7f'));
  const std::string damaged = slurp(database());
  const auto refused = wendrix("state");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("it is damaged (file is not a database)"), std::string::npos) << refused.err;
  EXPECT_EQ(slurp(database()), damaged);

  const auto r = wendrix("recover");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_FALSE(report["everyRowRead"]);
  // Nothing can be read from such a file, so recovery saves no rows but still keeps the damaged
  // copy.
  EXPECT_EQ(report["savedRows"]["records"], 0);
  EXPECT_EQ(slurp(report["damagedCopy"].get<std::string>()), damaged);
  const auto s = state();  // opens again, on a fresh start
  // The fresh start has only the seed's single folder.
  EXPECT_EQ(s["folders"].size(), 1u);
}

TEST_F(DamagedDataTest, RecoverRefusesWhileAnotherProcessHasTheDataOpen) {
  make_workspace();
  const std::string sound = slurp(database());
  {
    // The server gets the same runtime directory and an empty bus as the CLI, so it opens this
    // data directory with the file credential store and holds it open.
    testing::ServeProcess serve(dir.path(), {{"XDG_RUNTIME_DIR", runtime().string()}, {"DBUS_SESSION_BUS_ADDRESS", ""}});
    ASSERT_NE(serve.port(), 0);
    const auto r = wendrix("recover");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Another Wendrix process has " + data().string() + " open"), std::string::npos) << r.err;
    // The server must still stop with exit code 0 after the refused recover.
    EXPECT_EQ(serve.stop(), 0);
  }
  EXPECT_EQ(slurp(database()), sound);
  // A refused recover leaves no "damaged" copy in the data directory.
  for (const auto& entry : fs::directory_iterator(data())) {
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
  }
  // Once the other process has exited, recover goes ahead.
  EXPECT_EQ(wendrix("recover").code, 0);
}

TEST_F(DamagedDataTest, ARecordWhoseBytesChangedIsSkippedAloneAndStartUpGoesOn) {
  make_workspace();
  const auto before = state();
  // One character of a task's ciphertext, changed in the file itself: the page stays sound.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  // The first task by primary key. Its ciphertext is read as text, so the same characters appear
  // verbatim in the file.
  sqlite3_prepare_v2(db, "SELECT id, ciphertext FROM records WHERE kind = 'task' ORDER BY pk LIMIT 1", -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
  const std::string ciphertext = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
  sqlite3_finalize(q);
  sqlite3_close(db);
  const std::string file = slurp(database());
  const auto at = file.find(ciphertext);
  ASSERT_NE(at, std::string::npos);
  // Changes the character at index 10 to a different letter: 'A' becomes 'B', anything else
  // becomes 'A'. The page structure stays valid, so only this one row's content changes.
  overwrite(at + 10, std::string(1, ciphertext[10] == 'A' ? 'B' : 'A'));

  const auto after = state();
  // Exactly the altered task is dropped, and the others still load.
  EXPECT_EQ(after["tasks"].size(), before["tasks"].size() - 1);
  for (const auto& t : after["tasks"]) EXPECT_NE(t["id"], id);
  EXPECT_EQ(wendrix("call createInboxTask '{\"title\":\"still writable\"}'").code, 0);
}

TEST_F(DamagedDataTest, AMissingCredentialFileIsRefusedInsteadOfMakingANewKey) {
  // The first command creates a vault key in the file store and seals a record under it.
  ASSERT_EQ(wendrix("call createInboxTask '{\"title\":\"sealed under the first key\"}'").code, 0);
  ASSERT_EQ(slurp(data() / "credential-store"), "file\n");
  fs::remove(data() / "credentials.json");
  // Snapshot of the database sealed under the first key, compared after the refused commands.
  const std::string sealed = slurp(database());

  // Reading and writing must both refuse, rather than make a new key that could not open the
  // existing records.
  for (const char* args : {"state", "call createInboxTask '{\"title\":\"under a new key\"}'"}) {
    const auto r = wendrix(args);
    EXPECT_EQ(r.code, 1) << args;
    EXPECT_NE(r.err.find("The vault key that seals this workspace is missing from the credential store (file)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("sign in again"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("move " + database().string() + " away"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(data() / "credentials.json"));  // no new key was made
  EXPECT_EQ(slurp(database()), sealed);

  // Moving the database away is the way to start afresh.
  fs::rename(database(), data() / "old.db");
  // With no database left, a new workspace starts, and only now is a new credential file written.
  const auto fresh = state();
  EXPECT_TRUE(fresh["tasks"].empty());
  EXPECT_TRUE(fs::exists(data() / "credentials.json"));
  struct stat st {};
  ASSERT_EQ(::stat((data() / "credentials.json").c_str(), &st), 0);
  // The credential file must be readable and writable by its owner only (mode 0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace wendrix
