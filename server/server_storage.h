// ServerStorage: everything the server keeps, behind one interface so that another
// database (PostgreSQL, for several machines) can take SQLite's place.
//
// Contract for every implementation:
// - Each call is atomic and may be made from any thread.
// - Policy (code lifetime, attempt limits, rate limits) is the services' business; storage
//   offers the atomic steps those policies need, with the numbers passed in.
// - Records are keyed by (account, kind, id): no call reads or writes across accounts.
// - Sequence numbers are positive, unique across the server, and become visible in
//   increasing order within each account (a reader of an account's records never sees seq
//   N while a smaller seq of that account can still appear), so a cursor "everything after
//   N" never skips a change. This holds across server processes sharing the database.
// - Nothing that must hold across server processes lives in process memory: several
//   processes may share one database.
// Failures of the database itself throw std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/google_rows.h"
#include "server/wire_record.h"

namespace wendrix::server {

struct Account {
  std::string id;                // UUID v4
  std::string email;             // normalised (see email_address.h)
  std::string sealed_vault_key;  // the vault key sealed under the server key; never clear
};

// A sign-in code as seen by one verification attempt.
struct CodeAttempt {
  std::string code_hash;
  std::int64_t expires_at_ms = 0;
  int attempts = 0;  // attempts on this code so far, this one included
};

// Bounds of one page of a pull; the defaults bound nothing.
struct PageLimit {
  std::size_t max_records = SIZE_MAX;
  std::size_t max_bytes = SIZE_MAX;
};

struct RecordPage {
  std::vector<StoredRecord> records;
  bool has_more = false;
};

struct PushOutcome {
  std::vector<RecordKey> accepted;
  bool over_quota = false;  // nothing was stored
};

// A budget of tries under one key (say "verify-email:ann@example.com"): `limit` tries per
// window of `window_ms`. The try that finds the budget spent is refused and starts a
// lock-out of `lockout_ms`, doubled for each lock-out before it (at most `max_lockout_ms`);
// a new window starts when the lock-out ends. The key's history (its lock-outs) is forgotten
// once `max_lockout_ms` pass after its last window or lock-out.
struct TryBudget {
  std::string key;
  int limit = 0;
  std::int64_t window_ms = 0;
  std::int64_t lockout_ms = 0;
  std::int64_t max_lockout_ms = 0;
};

struct TryRefusal {
  std::size_t budget = 0;        // index of the refusing budget (the one locked longest)
  std::int64_t retry_at_ms = 0;  // when that budget takes tries again
};

// What pruning removes: codes that expired before `codes_expired_ms`, sessions last used
// before `sessions_used_ms`, try budgets whose history is over at `now_ms`.
struct PruneBefore {
  std::int64_t codes_expired_ms = 0;
  std::int64_t sessions_used_ms = 0;
  std::int64_t now_ms = 0;
};

class ServerStorage {
 public:
  virtual ~ServerStorage() = default;

  // Server-wide named values (the server key check).
  virtual std::optional<std::string> meta(std::string_view name) = 0;
  virtual void set_meta(std::string_view name, std::string_view value) = 0;
  // Stores `value` unless `name` has one; returns the value stored afterwards (so servers
  // starting together agree on the first one written).
  virtual std::string insert_meta_if_absent(std::string_view name, std::string_view value) = 0;

  virtual std::optional<Account> account_by_email(std::string_view email) = 0;
  virtual std::optional<Account> account_by_id(std::string_view id) = 0;
  // Stores `candidate` unless an account with its e-mail exists; returns the account stored
  // under that e-mail afterwards (so two first sign-ins at once make one account).
  virtual Account insert_account_if_absent(const Account& candidate, std::int64_t now_ms) = 0;

  // Sessions are found by the SHA-256 of their token; the token itself is never stored.
  virtual void insert_session(std::string_view token_hash, std::string_view account_id, std::int64_t now_ms) = 0;
  // The account of a session, unless it is unknown or was last used before `idle_before_ms`
  // (it is then deleted). Its last use becomes `now_ms` only when the stored one is older
  // than `touch_before_ms`, so most calls do not write.
  virtual std::optional<std::string> use_session(std::string_view token_hash, std::int64_t now_ms,
                                                 std::int64_t idle_before_ms, std::int64_t touch_before_ms) = 0;
  // Ends one session; false when there was none.
  virtual bool delete_session(std::string_view token_hash) = 0;
  // Ends every session of an account; returns how many there were.
  virtual int delete_account_sessions(std::string_view account_id) = 0;

  // Takes one try from every budget, all or none: when any budget is locked or spent, no
  // try is counted (a spent one starts its lock-out) and the refusal says until when.
  virtual std::optional<TryRefusal> take_try(const std::vector<TryBudget>& budgets, std::int64_t now_ms) = 0;
  // Gives one try back to each key (a try that turned out right); never below zero.
  virtual void give_back_try(const std::vector<std::string>& keys) = 0;
  // Forgets a key's tries and lock-outs.
  virtual void forget_tries(std::string_view key) = 0;
  // Deletes what can no longer matter (see PruneBefore), so sign-in state stays bounded.
  virtual void prune(const PruneBefore& before) = 0;

  // Records one code request for `email` unless `max_requests` were already recorded since
  // `now_ms - window_ms`; false (and nothing recorded) when the limit is reached.
  virtual bool try_record_code_request(std::string_view email, std::int64_t now_ms, std::int64_t window_ms,
                                       int max_requests) = 0;
  // Replaces any code of `email` with a new one with no attempts.
  virtual void replace_login_code(std::string_view email, std::string_view code_hash, std::int64_t expires_at_ms) = 0;
  // Counts one attempt on the code of `email` and returns it; std::nullopt when there is none.
  // Counting before comparing bounds the guesses per code even under concurrent attempts.
  virtual std::optional<CodeAttempt> count_code_attempt(std::string_view email) = 0;
  // Deletes the code of `email` if its hash is `code_hash`; true when this call deleted it
  // (a code is used at most once).
  virtual bool consume_login_code(std::string_view email, std::string_view code_hash) = 0;

  // Applies the acceptance rule (acceptance.h) to each record in order, all in one
  // transaction, stamping stored versions with `server_time`. Returns the keys of the
  // pushed records, each once, in first-pushed order (all are accepted). When the push
  // would raise the account's total ciphertext bytes above `max_account_bytes`, nothing is
  // stored and the outcome says so; a push that does not raise the total is always taken.
  virtual PushOutcome push_records(std::string_view account_id, const std::vector<WireRecord>& records,
                                   std::string_view server_time, std::int64_t max_account_bytes) = 0;
  // Without a quota.
  std::vector<RecordKey> push_records(std::string_view account_id, const std::vector<WireRecord>& records,
                                      std::string_view server_time) {
    return push_records(account_id, records, server_time, INT64_MAX).accepted;
  }
  // The account's total ciphertext bytes, as the quota counts them.
  virtual std::int64_t account_bytes(std::string_view account_id) = 0;
  // The account's records with a sequence number above `after_seq`, in sequence order, at
  // most `limit.max_records` of them and no more once `limit.max_bytes` of ciphertext are
  // reached (always at least one record when there is one). `has_more` tells whether
  // records beyond the page remain.
  virtual RecordPage records_page(std::string_view account_id, std::int64_t after_seq, const PageLimit& limit) = 0;
  // Every record above `after_seq`, in one list.
  std::vector<StoredRecord> records_after(std::string_view account_id, std::int64_t after_seq) {
    return records_page(account_id, after_seq, PageLimit{}).records;
  }
  // The highest sequence number issued so far on this server; 0 before the first record.
  virtual std::int64_t latest_seq() = 0;

  // ---- Connected calendars (google_rows.h). Every call is scoped to `user_id`: a row of
  // another user is neither read nor changed (it counts as absent).

  // A pending authorisation, found by the SHA-256 of its `state`. Expired ones are dropped.
  virtual void insert_google_state(std::string_view state_hash, std::string_view user_id,
                                   std::int64_t expires_at_ms, std::int64_t now_ms) = 0;
  // Deletes the state and returns its user when it existed and had not expired at `now_ms`;
  // a state is used at most once.
  virtual std::optional<std::string> consume_google_state(std::string_view state_hash, std::int64_t now_ms) = 0;

  // Inserts the account, or updates the tokens of the user's account with the same provider
  // and e-mail (its id, calendars and events stay). Returns the stored row.
  virtual GoogleAccountRow save_google_account(const GoogleAccountRow& account) = 0;
  // The user's accounts in the order they were first connected.
  virtual std::vector<GoogleAccountRow> google_accounts(std::string_view user_id) = 0;
  virtual std::optional<GoogleAccountRow> google_account(std::string_view user_id, std::int64_t id) = 0;
  virtual void set_google_access_token(std::string_view user_id, std::int64_t id, std::string_view sealed_access_token,
                                       std::int64_t expires_at_ms) = 0;
  // Deletes the account with its calendars and events; false when the user has no such account.
  virtual bool delete_google_account(std::string_view user_id, std::int64_t id) = 0;

  // Makes `listed` the account's calendars, in that order, in one transaction. A calendar
  // already kept (same google_id) keeps its id, `selected` and `color` (a listed colour fills
  // a missing one); a new one takes the row's. Calendars no longer listed go with their events.
  virtual void replace_google_calendars(std::string_view user_id, std::int64_t account_id,
                                        const std::vector<GoogleCalendarRow>& listed) = 0;
  // The user's calendars, by account (as google_accounts) and then in listed order.
  virtual std::vector<GoogleCalendarRow> google_calendars(std::string_view user_id) = 0;
  // Sets what is given; the row afterwards, or std::nullopt when the user has no such calendar.
  virtual std::optional<GoogleCalendarRow> update_google_calendar(std::string_view user_id, std::int64_t id,
                                                                  std::optional<bool> selected,
                                                                  std::optional<std::string> color) = 0;

  // Makes `listed` the calendar's events overlapping [time_min, time_max), in one
  // transaction: kept events (same google_id) keep their id and colour override, the
  // calendar's other events overlapping the range are deleted. Returns the listed rows with
  // their ids, in the given order.
  virtual std::vector<GoogleEventRow> replace_google_events(std::string_view user_id, std::int64_t calendar_id,
                                                            std::string_view time_min, std::string_view time_max,
                                                            const std::vector<GoogleEventRow>& listed) = 0;
  // The user's events overlapping [time_min, time_max) of the given calendars, by start.
  virtual std::vector<GoogleEventRow> google_events(std::string_view user_id,
                                                    const std::vector<std::int64_t>& calendar_ids,
                                                    std::string_view time_min, std::string_view time_max) = 0;
  virtual std::optional<GoogleEventRow> google_event(std::string_view user_id, std::int64_t id) = 0;
  // Stores every field of the row but id, calendar and colour override; false when absent.
  virtual bool save_google_event(std::string_view user_id, const GoogleEventRow& event) = 0;
  virtual bool set_google_event_color(std::string_view user_id, std::int64_t id, std::string_view color) = 0;
  virtual bool delete_google_event(std::string_view user_id, std::int64_t id) = 0;
};

}  // namespace wendrix::server
