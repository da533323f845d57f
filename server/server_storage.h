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
// Failures of the database itself throw std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  virtual std::optional<std::string> session_account(std::string_view token_hash) = 0;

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
  // pushed records, each once, in first-pushed order (all are accepted).
  virtual std::vector<RecordKey> push_records(std::string_view account_id, const std::vector<WireRecord>& records,
                                              std::string_view server_time) = 0;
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
};

}  // namespace wendrix::server
