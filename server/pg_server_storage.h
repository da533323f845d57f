// ServerStorage on PostgreSQL, for several server processes (on one or more machines)
// sharing one database. Nothing that must be consistent lives in process memory: every
// rule holds through transactions and locks in the database.
//
// - Sequence numbers come from one PostgreSQL sequence (CACHE 1, so values grow in the
//   order they are drawn, whichever connection draws them). A push first locks its
//   account's row (FOR NO KEY UPDATE, held to commit) and only then draws numbers, so the
//   pushes of one account draw and commit one after the other: a reader of that account
//   sees a prefix of them and never seq N while a smaller seq of that account can still
//   appear. Accounts do not wait for each other, and a cursor only reads its own account.
// - Acceptance: the kept versions are read and replaced under that same lock.
// - Code tries: one UPDATE … RETURNING. Code requests and try budgets: read and written
//   under transaction-level advisory locks on their keys (taken in one order, so two calls
//   never wait for each other in a circle). First sign-ins: INSERT … ON CONFLICT.
// - Quota: the account's byte total is a column of its row, changed under the push's lock.
// - Pruning deletes only rows nobody holds (SKIP LOCKED), so it never waits nor deadlocks.
// - Schema: created and migrated on start under an advisory lock (two servers starting
//   together migrate once); the version is kept in `schema_version`.
//
// Client-supplied strings (addresses, record fields) are stored as bytea: byte for byte,
// whatever their encoding, compared as bytes.
#pragma once

#include <cstddef>
#include <string>

#include "server/pg_db.h"
#include "server/server_storage.h"

namespace wendrix::server {

// True for "postgres://…" and "postgresql://…" (the forms --db accepts for PostgreSQL).
bool is_postgres_url(std::string_view db);

class PgServerStorage final : public ServerStorage {
 public:
  static constexpr std::size_t kDefaultConnections = 8;

  // Connects, then creates or migrates the schema. Throws std::runtime_error when the
  // database cannot be reached or was written by a newer schema.
  explicit PgServerStorage(const std::string& url, std::size_t max_connections = kDefaultConnections);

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
  std::optional<Account> find_account(const char* sql, PgParams params);

  PgPool pool_;
};

}  // namespace wendrix::server
