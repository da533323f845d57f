// ServerStorage on one SQLite file (WAL, busy timeout, so several server processes may
// share it). Writes go through one connection and one mutex; reads take a connection of a
// small pool (WAL readers never block each other nor the writer), so a large pull or push
// does not hold up other accounts' calls.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/server_storage.h"
#include "server/sqlite_db.h"

namespace wendrix::server {

// Final, so calls made through ServerStorage& on this type always land on the overrides declared
// here.
class SqliteServerStorage final : public ServerStorage {
 public:
  // Opens or creates the file and brings its schema up to date. Throws std::runtime_error
  // when the file cannot be opened or was written by a newer schema.
  explicit SqliteServerStorage(const std::string& path);

  std::optional<std::string> meta(std::string_view name) override;
  void set_meta(std::string_view name, std::string_view value) override;
  std::string insert_meta_if_absent(std::string_view name, std::string_view value) override;

  std::optional<Account> account_by_email(std::string_view email) override;
  std::optional<Account> account_by_id(std::string_view id) override;
  Account insert_account_if_absent(const Account& candidate, std::int64_t now_ms) override;

  void insert_session(std::string_view token_hash, std::string_view account_id, std::int64_t now_ms) override;
  std::optional<std::string> use_session(std::string_view token_hash, std::int64_t now_ms,
                                         std::int64_t idle_before_ms, std::int64_t touch_before_ms) override;
  bool delete_session(std::string_view token_hash) override;
  int delete_account_sessions(std::string_view account_id) override;

  // A whole list of budgets is judged in one call, which the auth tests need for their separate
  // per-client and whole-server guess limits. give_back_try takes keys, so a try taken here can be
  // returned later, as a right code does in those tests.
  std::optional<TryRefusal> take_try(const std::vector<TryBudget>& budgets, std::int64_t now_ms) override;
  void give_back_try(const std::vector<std::string>& keys) override;
  void forget_tries(std::string_view key) override;
  void prune(const PruneBefore& before) override;

  bool try_record_code_request(std::string_view email, std::int64_t now_ms, std::int64_t window_ms,
                               int max_requests) override;
  void replace_login_code(std::string_view email, std::string_view code_hash, std::int64_t expires_at_ms) override;
  std::optional<CodeAttempt> count_code_attempt(std::string_view email) override;
  bool consume_login_code(std::string_view email, std::string_view code_hash) override;

  using ServerStorage::push_records;
  // Declaring this override would hide the base's other push_records overloads; the
  // using-declaration above keeps them callable. SyncService::push turns an over_quota outcome
  // into a 413 and promises that nothing of the batch is stored then, so this must keep all or
  // none.
  PushOutcome push_records(std::string_view account_id, const std::vector<WireRecord>& records,
                           std::string_view server_time, std::int64_t max_account_bytes) override;
  std::int64_t account_bytes(std::string_view account_id) override;
  // after_seq is exclusive. SyncService::pull passes the last sequence number the client holds (0
  // for none) and expects the records above it in sequence order, with the count and bytes capped
  // by limit.
  RecordPage records_page(std::string_view account_id, std::int64_t after_seq, const PageLimit& limit) override;
  // Takes no account, so it spans every account. SyncService::pull compares a client's cursor
  // against it to spot a cursor this server never issued, so it must not fall below any sequence
  // number already handed out.
  std::int64_t latest_seq() override;

  void insert_google_state(std::string_view state_hash, std::string_view user_id, std::int64_t expires_at_ms,
                           std::int64_t now_ms) override;
  std::optional<std::string> consume_google_state(std::string_view state_hash, std::int64_t now_ms) override;
  GoogleAccountRow save_google_account(const GoogleAccountRow& account) override;
  std::vector<GoogleAccountRow> google_accounts(std::string_view user_id) override;
  std::optional<GoogleAccountRow> google_account(std::string_view user_id, std::int64_t id) override;
  void set_google_access_token(std::string_view user_id, std::int64_t id, std::string_view sealed_access_token,
                               std::int64_t expires_at_ms) override;
  bool delete_google_account(std::string_view user_id, std::int64_t id) override;
  void replace_google_calendars(std::string_view user_id, std::int64_t account_id,
                                const std::vector<GoogleCalendarRow>& listed) override;
  std::vector<GoogleCalendarRow> google_calendars(std::string_view user_id) override;
  std::optional<GoogleCalendarRow> update_google_calendar(std::string_view user_id, std::int64_t id,
                                                          std::optional<bool> selected,
                                                          std::optional<std::string> color) override;
  std::vector<GoogleEventRow> replace_google_events(std::string_view user_id, std::int64_t calendar_id,
                                                    std::string_view time_min, std::string_view time_max,
                                                    const std::vector<GoogleEventRow>& listed) override;
  std::vector<GoogleEventRow> google_events(std::string_view user_id, const std::vector<std::int64_t>& calendar_ids,
                                            std::string_view time_min, std::string_view time_max) override;
  std::optional<GoogleEventRow> google_event(std::string_view user_id, std::int64_t id) override;
  bool save_google_event(std::string_view user_id, const GoogleEventRow& event) override;
  bool set_google_event_color(std::string_view user_id, std::int64_t id, std::string_view color) override;
  bool delete_google_event(std::string_view user_id, std::int64_t id) override;

 private:
  // A read connection, taken from the pool for one call and returned after it.
  class Reader {
   public:
    // Borrows a connection for the Reader's lifetime; when none is idle, the caller may have to
    // wait on reader_returned_ until another Reader hands one back.
    explicit Reader(SqliteServerStorage& owner);
    // Hands the connection back through owner_, so a Reader must not outlive the storage that lent
    // it.
    ~Reader();
    // Not copyable, so a borrowed connection goes back to the pool exactly once, from one Reader.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Lets a call use the Reader like a connection pointer, for example reader->prepare(...),
    // while ownership stays in db_.
    SqliteDatabase* operator->() const { return db_.get(); }

   private:
    SqliteServerStorage& owner_;
    // Owns the connection only while it is borrowed.
    std::unique_ptr<SqliteDatabase> db_;
  };

  std::optional<Account> find_account(const char* sql, std::string_view value);

  // The file every connection opens; kept after construction so further read connections can be
  // opened on the same file.
  const std::string path_;
  // Held for each write, so writer_ serves one call at a time within this process; other processes
  // on the file are left to SQLite's busy timeout.
  std::mutex write_mutex_;
  std::unique_ptr<SqliteDatabase> writer_;
  // Guards the pool state below: idle_readers_ and open_readers_.
  std::mutex read_mutex_;
  // Signalled when a Reader returns its connection, so a caller waiting for one can go on.
  std::condition_variable reader_returned_;
  // Connections that are open but not lent out at the moment.
  std::vector<std::unique_ptr<SqliteDatabase>> idle_readers_;
  // Read connections opened so far, lent or idle, which lets the pool stay small.
  std::size_t open_readers_ = 0;
};

}  // namespace wendrix::server
