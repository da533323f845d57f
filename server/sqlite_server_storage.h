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
  PushOutcome push_records(std::string_view account_id, const std::vector<WireRecord>& records,
                           std::string_view server_time, std::int64_t max_account_bytes) override;
  std::int64_t account_bytes(std::string_view account_id) override;
  RecordPage records_page(std::string_view account_id, std::int64_t after_seq, const PageLimit& limit) override;
  std::int64_t latest_seq() override;

 private:
  // A read connection, taken from the pool for one call and returned after it.
  class Reader {
   public:
    explicit Reader(SqliteServerStorage& owner);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    SqliteDatabase* operator->() const { return db_.get(); }

   private:
    SqliteServerStorage& owner_;
    std::unique_ptr<SqliteDatabase> db_;
  };

  std::optional<Account> find_account(const char* sql, std::string_view value);

  const std::string path_;
  std::mutex write_mutex_;
  std::unique_ptr<SqliteDatabase> writer_;
  std::mutex read_mutex_;
  std::condition_variable reader_returned_;
  std::vector<std::unique_ptr<SqliteDatabase>> idle_readers_;
  std::size_t open_readers_ = 0;
};

}  // namespace wendrix::server
