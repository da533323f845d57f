// The local database "wendrix" on SQLite: the tables `records`, `meta`,
// `clipboard`, `googleStatuses`, `googleEvents` and `calendarColors` with their
// keys and indexes, schema versions 1 to 4 kept in `PRAGMA user_version`.
//
// Opening upgrades an older file by creating the missing tables empty; no
// version transforms rows, and records are never removed by this system.
// WAL mode and a busy time-out let several processes share the file; multi-row
// changes run inside one Transaction (all or nothing).
//
// Damage (SQLite reports the file corrupt or not a database) throws
// DatabaseDamagedError and closes the file to writes for good: every later
// change fails with the same error, and closing leaves the write-ahead log as
// it is, so `wendrix recover` finds the file as the damage left it.
//
// Thread contract: one instance is used from one thread (the store's loop).
// Every failure throws DatabaseError with a message fit for the user.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wendrix {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file is damaged: nothing more is written to it; `detail` is SQLite's
// own description ("database disk image is malformed").
class DatabaseDamagedError : public DatabaseError {
 public:
  DatabaseDamagedError(const std::string& message, std::string detail)
      : DatabaseError(message), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// The user-facing text for a damaged database at `path`, with the way out.
// `at_start`: start-up stopped because of it (nothing was written).
std::string damaged_database_message(const std::filesystem::path& path, const std::string& detail, bool at_start);

inline constexpr int kSchemaVersion = 4;

// A row of `records`.
struct Record {
  std::string pk;  // kind + ":" + id
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;
  std::string ciphertext;
  std::string nonce;
  std::string revision;
  std::string client_updated_at;
  std::optional<std::string> server_updated_at;
  bool deleted = false;
  int dirty = 0;
};

// A row of `googleEvents` beyond its owner: `start` and `end` as ISO 8601 UTC
// text in one form, so that text order is time order; `payload` is the event's
// JSON text.
struct GoogleEventCacheRow {
  std::string event_id;
  std::string start;
  std::string end;
  std::string payload;
};

// A row of `clipboard`.
struct ClipboardRow {
  std::string id;
  std::string ciphertext;
  std::string nonce;
  std::string copied_at;
};

class LocalDatabase {
 public:
  // Opens (creating when absent) and upgrades the database file at `path`.
  // Throws DatabaseDamagedError when the file is damaged or not a database,
  // DatabaseError when it is read-only, from a newer version, or stays locked
  // past `busy_timeout`.
  static std::unique_ptr<LocalDatabase> open(const std::filesystem::path& path,
                                             std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(5000));
  ~LocalDatabase();
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int schema_version();

  // All-or-nothing scope: commits on commit(), rolls back when destroyed first.
  // Transactions do not nest.
  class Transaction {
   public:
    explicit Transaction(LocalDatabase& db);
    ~Transaction();
    void commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    LocalDatabase& db_;
    bool done_ = false;
  };

  // One consistent view of the file for several reads (a read transaction):
  // other processes' commits made meanwhile are not seen until it ends. Inside
  // an open Transaction it does nothing, since that already gives one view.
  class ReadSnapshot {
   public:
    explicit ReadSnapshot(LocalDatabase& db);
    ~ReadSnapshot() { end(); }
    void end();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

   private:
    LocalDatabase& db_;
    bool open_ = false;
  };

  bool in_transaction() const { return in_transaction_; }

  // Changes when another connection (another process) has committed since the
  // last call, never on this connection's own commits; cheap enough to poll.
  std::int64_t data_version();

  // records
  std::optional<Record> get_record(std::string_view pk);
  void put_record(const Record& record);                // insert or replace the whole row
  void put_records(const std::vector<Record>& records);  // in one transaction (unless one is open)
  void set_record_dirty(std::string_view pk, int dirty);
  // Calls `fn` for every row, in primary-key order or, cheaper, in storage
  // order. The Record is reused between calls.
  void for_each_record(const std::function<void(const Record&)>& fn, bool in_key_order = true);
  std::vector<Record> dirty_records();
  // pk and revision of every dirty row, in primary-key order (the rows themselves are
  // read one at a time by whoever walks the list).
  struct RowVersion {
    std::string pk;
    std::string revision;
  };
  std::vector<RowVersion> dirty_versions();
  // The pks of rows that are not deleted and name `parent_id` as their parent.
  std::vector<std::string> live_children(std::string_view parent_id);
  // Removes a row. Records are otherwise never removed: only starter records a device
  // made itself and never shared with the signed-in account are taken out this way.
  void delete_record(std::string_view pk);
  // Calls `fn` with the `pk` and `revision` of every row, in storage order.
  void for_each_revision(const std::function<void(const std::string& pk, const std::string& revision)>& fn);

  // meta: values are JSON text, so that what was stored comes back with its type.
  std::optional<std::string> get_meta(std::string_view key);
  void put_meta(std::string_view key, std::string_view json_value);
  void delete_meta(std::string_view key);

  // clipboard
  void add_clipboard_row(const ClipboardRow& row);  // fails when the id exists
  void put_clipboard_row(const ClipboardRow& row);
  bool set_clipboard_copied_at(std::string_view id, std::string_view copied_at);  // false when absent
  void delete_clipboard_row(std::string_view id);
  void delete_clipboard_rows(const std::vector<std::string>& ids);  // in one transaction (unless one is open)
  // Rows by `copiedAt`, newest first, after skipping `offset`; limit < 0 means all.
  std::vector<ClipboardRow> clipboard_newest(int offset, int limit);
  std::vector<ClipboardRow> all_clipboard_rows();

  // googleStatuses and googleEvents, the calendar's caches (their `value` is
  // the payload's JSON text); every row belongs to an owner (a user id).
  std::optional<std::string> get_google_status(std::string_view owner);
  void put_google_status(std::string_view owner, std::string_view payload, std::string_view cached_at);
  // The owner's rows with start < `end` and end > `start`, by start.
  std::vector<GoogleEventCacheRow> google_events_overlapping(std::string_view owner, std::string_view start,
                                                             std::string_view end);
  // Deletes the owner's rows overlapping [start, end) and writes `rows`, in one
  // transaction (unless one is open).
  void replace_google_events(std::string_view owner, std::string_view start, std::string_view end,
                             const std::vector<GoogleEventCacheRow>& rows);
  void put_google_event(std::string_view owner, const GoogleEventCacheRow& row);
  void delete_google_event(std::string_view owner, std::string_view event_id);

  // calendarColors: the owner's calendar and event colour maps, written whole
  // as the JSON text {"calendars": {...}, "events": {...}}.
  std::optional<std::string> get_calendar_colors(std::string_view owner);
  void put_calendar_colors(std::string_view owner, std::string_view value);

  // Whether any row of `records` or `clipboard` exists (sealed data that
  // only the vault key opens).
  bool holds_sealed_rows();

  // Runs SQLite's quick check over the whole file. Returns the first problem
  // found, having closed the file to writes (as any damage does), or
  // std::nullopt when the file is sound. Reads every page: for failure paths.
  std::optional<std::string> check_integrity();
  bool damaged() const { return damaged_; }

  // Runs a plain statement; for tests and tools.
  void exec(const std::string& sql);

 private:
  class Statement;
  LocalDatabase(sqlite3* db, std::filesystem::path path);
  void upgrade();
  Statement& statement(const char* sql);
  [[noreturn]] void fail(const std::string& what, int rc);
  void close_to_writes(std::string detail);

  sqlite3* db_;
  std::filesystem::path path_;
  std::vector<std::pair<const char*, std::unique_ptr<Statement>>> statements_;
  bool in_transaction_ = false;
  bool damaged_ = false;
  std::string damage_;  // SQLite's description of the damage first seen
};

}  // namespace wendrix
