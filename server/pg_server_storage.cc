/*
 * PostgreSQL storage for a sync server: accounts, sessions, sign-in codes and their request
 * limits, try budgets, server metadata, and the per-account records that clients push and pull.
 * Constructing it brings the schema up to date. Each method takes its own connection from the
 * pool. Methods that must see and change rows as one step run in a PgTransaction, and serialise
 * through advisory locks or row locks, so that several server processes can share one database. A
 * push judges every record in memory against the kept versions, draws sequence numbers in change
 * order, writes in bulk and checks the byte quota before it commits; pulls then page through
 * records by those sequence numbers.
 */
#include "server/pg_server_storage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "server/acceptance.h"

namespace wendrix::server {
namespace {

// First keys of the two-key advisory locks this server takes (the second names the
// object); other applications on the same database are unlikely to use these.
constexpr std::int32_t kMigrationLock = 0x77647831;    // "wdx1"
constexpr std::int32_t kCodeRequestLock = 0x77647832;  // "wdx2"
constexpr std::int32_t kTryBudgetLock = 0x77647833;    // "wdx3"

// kMigrations[i] brings the schema from version i to i + 1; the last entry's index + 1 is
// the version this server writes.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE server_meta (
  name  text PRIMARY KEY,
  value bytea NOT NULL
);

CREATE TABLE accounts (
  id               text PRIMARY KEY,
  email            bytea NOT NULL UNIQUE,
  sealed_vault_key bytea NOT NULL,
  created_at       bigint NOT NULL
);

CREATE TABLE sessions (
  token_hash bytea PRIMARY KEY,
  account_id text NOT NULL REFERENCES accounts(id),
  created_at bigint NOT NULL
);

CREATE TABLE login_codes (
  email      bytea PRIMARY KEY,
  code_hash  bytea NOT NULL,
  expires_at bigint NOT NULL,
  attempts   integer NOT NULL
);

CREATE TABLE code_requests (
  email        bytea NOT NULL,
  requested_at bigint NOT NULL
);
CREATE INDEX code_requests_by_email ON code_requests (email, requested_at);
CREATE INDEX code_requests_by_time ON code_requests (requested_at);

-- CACHE 1: values are handed out in the order they are drawn across all connections, which
-- the push's lock-then-draw order relies on.
CREATE SEQUENCE sync_seq AS bigint CACHE 1;

-- One row per (account, kind, id): the kept version. seq only grows; pulls read
-- (account_id, seq) in order.
CREATE TABLE sync_records (
  account_id        text NOT NULL REFERENCES accounts(id),
  kind              bytea NOT NULL,
  id                bytea NOT NULL,
  parent_id         bytea,
  ciphertext        bytea NOT NULL,
  nonce             bytea NOT NULL,
  revision          bytea NOT NULL,
  updated_at        bytea NOT NULL,
  deleted           boolean NOT NULL,
  server_updated_at text NOT NULL,
  seq               bigint NOT NULL,
  PRIMARY KEY (account_id, kind, id)
);
-- Sealed bytes do not compress: store them out of line as they are.
ALTER TABLE sync_records ALTER COLUMN ciphertext SET STORAGE EXTERNAL;
CREATE INDEX sync_records_by_seq ON sync_records (account_id, seq);
)sql",
    // 2: sessions expire after disuse and can be ended; try budgets for sign-in across codes,
    // client addresses and the whole server; a running total of each account's ciphertext
    // for the quota; indexes that let pruning find what expired.
    R"sql(
ALTER TABLE sessions ADD COLUMN last_used_at bigint NOT NULL DEFAULT 0;
UPDATE sessions SET last_used_at = created_at;
CREATE INDEX sessions_by_account ON sessions (account_id);
CREATE INDEX sessions_by_last_use ON sessions (last_used_at);
CREATE INDEX login_codes_by_expiry ON login_codes (expires_at);

ALTER TABLE accounts ADD COLUMN stored_bytes bigint NOT NULL DEFAULT 0;
UPDATE accounts SET stored_bytes =
  (SELECT COALESCE(sum(octet_length(ciphertext)), 0) FROM sync_records WHERE account_id = accounts.id);

CREATE TABLE try_budgets (
  key          bytea PRIMARY KEY,
  used         bigint NOT NULL,
  window_start bigint NOT NULL,
  locked_until bigint NOT NULL,
  lockouts     bigint NOT NULL,
  forget_at    bigint NOT NULL
);
CREATE INDEX try_budgets_by_forget ON try_budgets (forget_at);
)sql",
    // 3: connected calendar accounts (tokens sealed), their calendars and the events last
    // read from them; pending authorisations by the hash of their state.
    R"sql(
CREATE TABLE google_states (
  state_hash bytea PRIMARY KEY,
  user_id    text NOT NULL REFERENCES accounts(id),
  expires_at bigint NOT NULL
);
CREATE INDEX google_states_by_expiry ON google_states (expires_at);

CREATE TABLE google_accounts (
  id                   bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  user_id              text NOT NULL REFERENCES accounts(id),
  provider             text NOT NULL,
  email                bytea NOT NULL,
  sealed_refresh_token bytea NOT NULL,
  sealed_access_token  bytea NOT NULL,
  access_expires_at    bigint NOT NULL,
  UNIQUE (user_id, provider, email)
);

CREATE TABLE google_calendars (
  id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  user_id    text NOT NULL,
  account_id bigint NOT NULL REFERENCES google_accounts(id) ON DELETE CASCADE,
  google_id  bytea NOT NULL,
  summary    bytea NOT NULL,
  selected   boolean NOT NULL,
  writable   boolean NOT NULL,
  color      bytea,
  position   bigint NOT NULL,
  UNIQUE (account_id, google_id)
);
CREATE INDEX google_calendars_by_user ON google_calendars (user_id);

CREATE TABLE google_events (
  id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  user_id        text NOT NULL,
  calendar_id    bigint NOT NULL REFERENCES google_calendars(id) ON DELETE CASCADE,
  google_id      bytea NOT NULL,
  title          bytea NOT NULL,
  description    bytea NOT NULL,
  location       bytea NOT NULL,
  start_at       bytea NOT NULL,
  end_at         bytea NOT NULL,
  all_day        boolean NOT NULL,
  writable       boolean NOT NULL,
  html_link      bytea NOT NULL,
  conference_url bytea NOT NULL,
  color_override bytea,
  UNIQUE (calendar_id, google_id)
);
CREATE INDEX google_events_by_range ON google_events (calendar_id, start_at);
CREATE INDEX google_events_by_user ON google_events (user_id);
)sql",
};
// Equals the number of migration scripts (three here), so adding a script to kMigrations raises
// the written version by itself.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// Runs every step in one transaction under one advisory lock. Two servers starting on the same
// database therefore apply migrations one after the other: the second waits, then reads the
// version the first wrote and runs nothing.
void migrate(PgConnection& c) {
  PgTransaction tx(c);
  // The transaction-scoped lock is released when the transaction ends, so it needs no explicit
  // unlock on success or on error.
  c.exec("SELECT pg_advisory_xact_lock($1, 0)", PgParams().int32(kMigrationLock));
  // The version table sits outside kMigrations and must exist before it can be read, so it is
  // created here for a fresh database.
  c.exec_script("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)");
  const PgResult found = c.exec("SELECT version FROM schema_version");
  // No row means a fresh database at version 0, so every script runs. Only the first row is read;
  // this function only ever writes a single row.
  const std::int64_t current = found.rows() > 0 ? found.int64(0, 0) : 0;
  // Refusing to start keeps an older server from writing into tables whose shape it does not know.
  if (current > kSchemaVersion) {
    throw PgError("the database was written by a newer wendrix-server (schema " + std::to_string(current) + ")");
  }
  // Worked example: a stored version of 1 runs kMigrations[1] and kMigrations[2], reaching version
  // 3. The commit comes only after all the scripts, so a script that throws leaves the recorded
  // version where it was.
  for (std::int64_t v = current; v < kSchemaVersion; ++v) c.exec_script(kMigrations[v]);
  // Insert on first run, update only when something changed; an up-to-date database sees no write
  // to schema_version.
  if (found.rows() == 0) {
    c.exec("INSERT INTO schema_version (version) VALUES ($1)", PgParams().int32(kSchemaVersion));
  } else if (current != kSchemaVersion) {
    c.exec("UPDATE schema_version SET version = $1", PgParams().int32(kSchemaVersion));
  }
  tx.commit();
}

// A stable 32-bit hash (FNV-1a), the same in every process, to name an address's lock.
std::int32_t lock_key(std::string_view text) {
  // The arithmetic is unsigned 32-bit, so the multiplication wraps modulo 2^32 on purpose. The
  // final cast reinterprets the bits as the signed int4 that pg_advisory_xact_lock takes. Two
  // texts can hash alike; they then merely share a lock and wait on each other.
  std::uint32_t h = 2166136261u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return static_cast<std::int32_t>(h);
}

// Takes the advisory locks of `keys` in ascending order of their lock numbers, so that
// calls locking several keys never wait for each other in a circle.
void lock_keys(PgConnection& c, std::int32_t space, const std::vector<std::string_view>& keys) {
  // The lock space goes in as the first key and the hash as the second, so equal hashes in
  // different spaces do not collide.
  std::vector<std::int32_t> numbers;
  for (const std::string_view k : keys) numbers.push_back(lock_key(k));
  std::sort(numbers.begin(), numbers.end());
  // Removing duplicates (repeated keys or colliding hashes) means each lock is requested once; the
  // sort before it supplies the global order.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (const std::int32_t n : numbers) c.exec("SELECT pg_advisory_xact_lock($1, $2)", PgParams().int32(space).int32(n));
}

// One budget's row as a try finds it.
struct BudgetState {
  std::int64_t used = 0;
  std::int64_t window_start = 0;
  std::int64_t locked_until = 0;
  std::int64_t lockouts = 0;
};

// Doubles the base length once per earlier lockout, up to the cap. With lockout_ms 1000 and
// max_lockout_ms 8000: 0 earlier lockouts gives 1000 and 2 gives 4000. Any count of 3 or more
// gives 8000, because the loop stops once the cap is reached. The final min also caps a base that
// already exceeds the maximum.
std::int64_t lockout_length(const TryBudget& budget, std::int64_t lockouts_before) {
  std::int64_t length = budget.lockout_ms;
  for (std::int64_t i = 0; i < lockouts_before && length < budget.max_lockout_ms; ++i) length *= 2;
  return std::min(length, budget.max_lockout_ms);
}

// Reads only the first row, and expects columns id, email and sealed_vault_key in that order;
// every account query here selects them so.
Account read_account(const PgResult& r) { return Account{r.text(0, 0), r.text(0, 1), r.text(0, 2)}; }

// Sizes at or beyond the bigint range, such as an unlimited SIZE_MAX, become INT64_MAX so they can
// be passed as a bigint parameter.
std::int64_t clamp_to_int64(std::size_t n) {
  return n >= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(n);
}

}  // namespace

// Only the scheme prefix is checked, so any other text selects a different storage back end.
bool is_postgres_url(std::string_view db) { return db.starts_with("postgres://") || db.starts_with("postgresql://"); }

// The schema is migrated before the constructor returns, so every method afterwards runs against
// the current tables. A database written by a newer server makes construction throw PgError.
PgServerStorage::PgServerStorage(const std::string& url, std::size_t max_connections)
    : pool_(url, max_connections) {
  auto c = pool_.acquire();
  migrate(*c);
}

// Returns nullopt when the name was never set. The value column is bytea, written with bytes and
// read back through text.
std::optional<std::string> PgServerStorage::meta(std::string_view name) {
  auto c = pool_.acquire();
  const PgResult r = c->exec("SELECT value FROM server_meta WHERE name = $1", PgParams().text(name));
  if (r.rows() == 0) return std::nullopt;
  return r.text(0, 0);
}

void PgServerStorage::set_meta(std::string_view name, std::string_view value) {
  auto c = pool_.acquire();
  c->exec(
      "INSERT INTO server_meta (name, value) VALUES ($1, $2) "
      "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
      PgParams().text(name).bytes(value));
}

// Returns whichever value is stored once this call ends: the given one if the name was new,
// otherwise the earlier one, which is left untouched.
std::string PgServerStorage::insert_meta_if_absent(std::string_view name, std::string_view value) {
  auto c = pool_.acquire();
  // As with accounts: a racing insert waits for the first, then the select sees the winner.
  c->exec("INSERT INTO server_meta (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
          PgParams().text(name).bytes(value));
  const PgResult r = c->exec("SELECT value FROM server_meta WHERE name = $1", PgParams().text(name));
  // Only a delete between the two statements could leave no row; that is reported as an error
  // rather than returning a value that is not stored.
  if (r.rows() == 0) throw PgError("PostgreSQL: meta value vanished after insert");
  return r.text(0, 0);
}

// The query must take its key as $1 and select the three account columns in the order read_account
// expects; a lookup that finds nothing returns nullopt.
std::optional<Account> PgServerStorage::find_account(const char* sql, PgParams params) {
  auto c = pool_.acquire();
  const PgResult r = c->exec(sql, params);
  if (r.rows() == 0) return std::nullopt;
  return read_account(r);
}

std::optional<Account> PgServerStorage::account_by_email(std::string_view email) {
  return find_account("SELECT id, email, sealed_vault_key FROM accounts WHERE email = $1", PgParams().bytes(email));
}

std::optional<Account> PgServerStorage::account_by_id(std::string_view id) {
  return find_account("SELECT id, email, sealed_vault_key FROM accounts WHERE id = $1", PgParams().text(id));
}

// When the email already has an account, the existing one is returned and the candidate's id and
// vault key are dropped, so callers must use the returned account, not the candidate.
Account PgServerStorage::insert_account_if_absent(const Account& candidate, std::int64_t now_ms) {
  auto c = pool_.acquire();
  // An insert racing another for the same address waits for it and then does nothing; the
  // select, a statement of its own, then sees the row that won.
  c->exec(
      "INSERT INTO accounts (id, email, sealed_vault_key, created_at) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT (email) DO NOTHING",
      PgParams().text(candidate.id).bytes(candidate.email).bytes(candidate.sealed_vault_key).int64(now_ms));
  const PgResult r =
      c->exec("SELECT id, email, sealed_vault_key FROM accounts WHERE email = $1", PgParams().bytes(candidate.email));
  if (r.rows() == 0) throw PgError("PostgreSQL: account vanished after insert");
  return read_account(r);
}

// last_used_at starts equal to created_at, because $3 fills both columns. Reusing a token hash
// violates the primary key and makes the statement fail.
void PgServerStorage::insert_session(std::string_view token_hash, std::string_view account_id, std::int64_t now_ms) {
  auto c = pool_.acquire();
  c->exec("INSERT INTO sessions (token_hash, account_id, created_at, last_used_at) VALUES ($1, $2, $3, $3)",
          PgParams().bytes(token_hash).text(account_id).int64(now_ms));
}

// Returns the session's account while it is live. A session last used before idle_before_ms is
// deleted and yields nullopt. One last used before touch_before_ms gets last_used_at set to now,
// so recent sessions cost no write. Example with idle 1000 and touch 5000: last use at 6000
// returns at once; at 3000 it is touched; at 500 it is deleted.
std::optional<std::string> PgServerStorage::use_session(std::string_view token_hash, std::int64_t now_ms,
                                                        std::int64_t idle_before_ms, std::int64_t touch_before_ms) {
  auto c = pool_.acquire();
  const PgResult found =
      c->exec("SELECT account_id, last_used_at FROM sessions WHERE token_hash = $1", PgParams().bytes(token_hash));
  if (found.rows() == 0) return std::nullopt;
  const std::string account_id = found.text(0, 0);
  const std::int64_t last_used = found.int64(0, 1);
  // Fast path: neither expired nor due for a touch, so nothing is written.
  if (last_used >= idle_before_ms && last_used >= touch_before_ms) return account_id;
  if (last_used < idle_before_ms) {
    // Unless another server used it meanwhile.
    const PgResult expired = c->exec("DELETE FROM sessions WHERE token_hash = $1 AND last_used_at < $2",
                                     PgParams().bytes(token_hash).int64(idle_before_ms));
    // Zero affected rows means another call either refreshed the session past the idle cutoff or
    // deleted it. The code then falls through, and the update and check below settle which of the
    // two happened.
    if (expired.affected() == 1) return std::nullopt;
  }
  // A session ended meanwhile stays ended: the update then changes nothing.
  const PgResult touched = c->exec(
      "UPDATE sessions SET last_used_at = $2 WHERE token_hash = $1 AND last_used_at < $2 RETURNING account_id",
      PgParams().bytes(token_hash).int64(now_ms));
  // Zero rows touched means another call already set last_used_at to now or later, or the session
  // is gone; only the second case ends it.
  if (touched.rows() == 0) {
    const PgResult still = c->exec("SELECT 1 FROM sessions WHERE token_hash = $1", PgParams().bytes(token_hash));
    if (still.rows() == 0) return std::nullopt;
  }
  return account_id;
}

// True only when this call removed the row; a missing session or one another call deleted first
// gives false.
bool PgServerStorage::delete_session(std::string_view token_hash) {
  auto c = pool_.acquire();
  return c->exec("DELETE FROM sessions WHERE token_hash = $1", PgParams().bytes(token_hash)).affected() == 1;
}

// Returns how many sessions were removed; an account with none gives 0.
int PgServerStorage::delete_account_sessions(std::string_view account_id) {
  auto c = pool_.acquire();
  return static_cast<int>(
      c->exec("DELETE FROM sessions WHERE account_id = $1", PgParams().text(account_id)).affected());
}

// Either counts one try against every budget, or counts none and returns a refusal. Locks are
// taken up front in sorted order, so calls sharing keys neither interleave nor deadlock. With
// limit 3, tries one to three raise used to 3. The fourth finds used at the limit, starts a
// lockout and is refused. An empty budget list is never refused.
std::optional<TryRefusal> PgServerStorage::take_try(const std::vector<TryBudget>& budgets, std::int64_t now_ms) {
  auto c = pool_.acquire();
  PgTransaction tx(*c);
  std::vector<std::string_view> keys;
  for (const TryBudget& b : budgets) keys.push_back(b.key);
  // Every server reads and writes these budgets one call at a time.
  lock_keys(*c, kTryBudgetLock, keys);
  const auto save = [&](const TryBudget& budget, const BudgetState& state) {
    // A row is kept until the later of the window's end and the lock's end, plus one maximum
    // lockout. Example: window_start 0, window 60000, no lock, max lockout 3600000 gives forget_at
    // 3660000. Past that the lockout count is forgotten, and the next lockout starts again at the
    // base length.
    const std::int64_t forget_at =
        std::max(state.window_start + budget.window_ms, state.locked_until) + budget.max_lockout_ms;
    c->exec(
        "INSERT INTO try_budgets (key, used, window_start, locked_until, lockouts, forget_at) "
        "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (key) DO UPDATE SET used = excluded.used, "
        "window_start = excluded.window_start, locked_until = excluded.locked_until, "
        "lockouts = excluded.lockouts, forget_at = excluded.forget_at",
        PgParams()
            .bytes(budget.key)
            .int64(state.used)
            .int64(state.window_start)
            .int64(state.locked_until)
            .int64(state.lockouts)
            .int64(forget_at));
  };

  std::vector<BudgetState> states;
  std::optional<TryRefusal> refusal;
  for (std::size_t i = 0; i < budgets.size(); ++i) {
    const TryBudget& budget = budgets[i];
    // A missing row, or one past its forget_at, starts fresh with a window opening now.
    BudgetState state{0, now_ms, 0, 0};
    const PgResult found = c->exec(
        "SELECT used, window_start, locked_until, lockouts FROM try_budgets WHERE key = $1 AND forget_at > $2",
        PgParams().bytes(budget.key).int64(now_ms));
    if (found.rows() > 0) state = {found.int64(0, 0), found.int64(0, 1), found.int64(0, 2), found.int64(0, 3)};
    // A window that has run out is reset, but only once no lock is active. A lockout sets
    // window_start to its own end, so the next window starts when the lock lifts.
    if (state.locked_until <= now_ms && now_ms >= state.window_start + budget.window_ms) {
      state.used = 0;
      state.window_start = now_ms;
    }
    // The lockout is saved at once. It persists even though the refused try itself is never
    // counted, and even though budgets checked without a lock are not written.
    if (state.locked_until <= now_ms && state.used >= budget.limit) {
      state.locked_until = now_ms + lockout_length(budget, state.lockouts);
      state.lockouts += 1;
      state.used = 0;
      state.window_start = state.locked_until;
      save(budget, state);
    }
    // Among locked budgets, the refusal names the one that lifts last (the first one on a tie), so
    // retrying at retry_at_ms finds no lock still running.
    if (state.locked_until > now_ms && (!refusal || state.locked_until > refusal->retry_at_ms)) {
      refusal = TryRefusal{i, state.locked_until};
    }
    states.push_back(state);
  }
  // All-or-nothing: tries are counted only when no budget refused, so a refusal on one key never
  // uses up another key's allowance.
  if (!refusal) {
    for (std::size_t i = 0; i < budgets.size(); ++i) {
      states[i].used += 1;
      save(budgets[i], states[i]);
    }
  }
  tx.commit();
  return refusal;
}

// Undoes a counted try by taking one off used, never below zero; keys without a row are left
// alone. The locks are taken in the same order as take_try, so the two calls cannot deadlock.
void PgServerStorage::give_back_try(const std::vector<std::string>& keys) {
  auto c = pool_.acquire();
  PgTransaction tx(*c);
  lock_keys(*c, kTryBudgetLock, std::vector<std::string_view>(keys.begin(), keys.end()));
  for (const std::string& key : keys) {
    c->exec("UPDATE try_budgets SET used = used - 1 WHERE key = $1 AND used > 0", PgParams().bytes(key));
  }
  tx.commit();
}

// Deletes the whole row, lockout count included, so the key's next try starts from a fresh budget
// at the base lockout length.
void PgServerStorage::forget_tries(std::string_view key) {
  auto c = pool_.acquire();
  PgTransaction tx(*c);
  lock_keys(*c, kTryBudgetLock, {key});
  c->exec("DELETE FROM try_budgets WHERE key = $1", PgParams().bytes(key));
  tx.commit();
}

// The three deletes run as separate statements outside any transaction, so each commits on its
// own. Try budgets go at forget_at <= now, the exact complement of take_try's forget_at > now.
void PgServerStorage::prune(const PruneBefore& before) {
  auto c = pool_.acquire();
  // Rows another call holds are left for the next prune: pruning never waits on anyone.
  c->exec(
      "DELETE FROM login_codes WHERE email IN "
      "(SELECT email FROM login_codes WHERE expires_at < $1 FOR UPDATE SKIP LOCKED)",
      PgParams().int64(before.codes_expired_ms));
  c->exec(
      "DELETE FROM sessions WHERE token_hash IN "
      "(SELECT token_hash FROM sessions WHERE last_used_at < $1 FOR UPDATE SKIP LOCKED)",
      PgParams().int64(before.sessions_used_ms));
  c->exec(
      "DELETE FROM try_budgets WHERE key IN "
      "(SELECT key FROM try_budgets WHERE forget_at <= $1 FOR UPDATE SKIP LOCKED)",
      PgParams().int64(before.now_ms));
}

// Keeps a sliding window of requests per address and records a request only when it is allowed.
// Example: window 600000, max 3, now 1000000 gives cutoff 400000. Requests at 450000, 700000 and
// 900000 count as 3, so this one is refused and nothing is inserted. Refused requests therefore
// never extend the window.
bool PgServerStorage::try_record_code_request(std::string_view email, std::int64_t now_ms, std::int64_t window_ms,
                                              int max_requests) {
  const std::int64_t cutoff = now_ms - window_ms;
  auto c = pool_.acquire();
  PgTransaction tx(*c);
  // Count and insert are one step for this address across every server process.
  c->exec("SELECT pg_advisory_xact_lock($1, $2)", PgParams().int32(kCodeRequestLock).int32(lock_key(email)));
  // Requests older than the window no longer count: this address's, and a bounded batch of
  // anyone's (rows another request is pruning are skipped, so prunes never wait on each other).
  c->exec("DELETE FROM code_requests WHERE email = $1 AND requested_at <= $2", PgParams().bytes(email).int64(cutoff));
  // Physical row ids let this delete touch at most 100 stale rows of any address per call, so
  // cleanup costs a bounded amount however many rows have piled up.
  c->exec(
      "DELETE FROM code_requests WHERE ctid = ANY (ARRAY (SELECT ctid FROM code_requests "
      "WHERE requested_at <= $1 LIMIT 100 FOR UPDATE SKIP LOCKED))",
      PgParams().int64(cutoff));
  const PgResult count = c->exec("SELECT count(*) FROM code_requests WHERE email = $1", PgParams().bytes(email));
  // A max_requests of zero or less refuses every request.
  const bool allowed = count.int64(0, 0) < max_requests;
  if (allowed) {
    c->exec("INSERT INTO code_requests (email, requested_at) VALUES ($1, $2)", PgParams().bytes(email).int64(now_ms));
  }
  tx.commit();
  return allowed;
}

// One code per address: a new code replaces the old hash and expiry and resets attempts to zero,
// so the old code stops matching.
void PgServerStorage::replace_login_code(std::string_view email, std::string_view code_hash,
                                         std::int64_t expires_at_ms) {
  auto c = pool_.acquire();
  c->exec(
      "INSERT INTO login_codes (email, code_hash, expires_at, attempts) VALUES ($1, $2, $3, 0) "
      "ON CONFLICT (email) DO UPDATE SET code_hash = excluded.code_hash, "
      "expires_at = excluded.expires_at, attempts = 0",
      PgParams().bytes(email).bytes(code_hash).int64(expires_at_ms));
}

// The count includes this attempt, because the update runs before the caller compares anything.
// Expiry is not checked here; the row's expires_at is handed back for the caller to check. An
// address without a code gives nullopt.
std::optional<CodeAttempt> PgServerStorage::count_code_attempt(std::string_view email) {
  auto c = pool_.acquire();
  // The row lock of the update orders concurrent tries: each one sees a distinct count.
  const PgResult r = c->exec(
      "UPDATE login_codes SET attempts = attempts + 1 WHERE email = $1 RETURNING code_hash, expires_at, attempts",
      PgParams().bytes(email));
  if (r.rows() == 0) return std::nullopt;
  return CodeAttempt{r.text(0, 0), r.int64(0, 1), static_cast<int>(r.int64(0, 2))};
}

// Deletes only when the stored hash still matches, so a code replaced in the meantime is kept. Of
// two concurrent consumes, only one sees an affected row and gets true.
bool PgServerStorage::consume_login_code(std::string_view email, std::string_view code_hash) {
  auto c = pool_.acquire();
  const PgResult r = c->exec("DELETE FROM login_codes WHERE email = $1 AND code_hash = $2",
                             PgParams().bytes(email).bytes(code_hash));
  return r.affected() == 1;
}

PushOutcome PgServerStorage::push_records(std::string_view account_id, const std::vector<WireRecord>& records,
                                          std::string_view server_time, std::int64_t max_account_bytes) {
  // Distinct keys in first-pushed order; repeats within the push are resolved in memory, in
  // order, so each key is written at most once.
  std::vector<RecordKey> accepted;
  // key_of[i] is the index into accepted of record i's (kind, id), so repeats of a key share one
  // KeyState.
  std::vector<std::size_t> key_of(records.size());
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const WireRecord& r = records[i];
    // Length-prefixed, so no two (kind, id) pairs share a key.
    auto [it, added] = index.emplace(std::to_string(r.kind.size()) + ':' + r.kind + r.id, accepted.size());
    if (added) accepted.push_back({r.kind, r.id});
    key_of[i] = it->second;
  }

  auto c = pool_.acquire();
  PgTransaction tx(*c);
  // Held to commit: this account's pushes run one at a time, across every server process.
  const PgResult locked =
      c->exec("SELECT 1 FROM accounts WHERE id = $1 FOR NO KEY UPDATE", PgParams().text(account_id));
  // An unknown account throws before anything is written.
  if (locked.rows() == 0) throw PgError("PostgreSQL: push for an unknown account");

  // These hold pointers into accepted, which must not grow while they are in use; nothing is added
  // to it after this point.
  std::vector<const std::string*> kinds;
  std::vector<const std::string*> ids;
  for (const RecordKey& k : accepted) {
    kinds.push_back(&k.kind);
    ids.push_back(&k.id);
  }
  // WITH ORDINALITY numbers the keys from 1 in accepted's order, hence the minus one when indexing
  // state. Keys with no stored row return nothing and keep an empty KeyState.
  const PgResult kept_rows = c->exec(
      "SELECT u.n, s.updated_at, s.revision, octet_length(s.ciphertext) "
      "FROM unnest($2::bytea[], $3::bytea[]) WITH ORDINALITY AS u (kind, id, n) "
      "JOIN sync_records s ON s.account_id = $1 AND s.kind = u.kind AND s.id = u.id",
      PgParams().text(account_id).bytes_array(kinds).bytes_array(ids));

  // Tracks each distinct key through the push. order stays 0 for keys that need no write.
  struct KeyState {
    std::optional<std::string> updated_at;  // of the version kept so far
    std::optional<std::string> revision;
    const WireRecord* store = nullptr;  // the pushed version to write, if any
    bool reissue = false;
    std::size_t order = 0;  // when it last got a new sequence number, within this push
    std::int64_t bytes = 0;  // ciphertext of the version kept so far
  };
  std::vector<KeyState> state(accepted.size());
  for (int row = 0; row < kept_rows.rows(); ++row) {
    KeyState& s = state[static_cast<std::size_t>(kept_rows.int64(row, 0) - 1)];
    s.updated_at = kept_rows.text(row, 1);
    s.revision = kept_rows.text(row, 2);
    s.bytes = kept_rows.int64(row, 3);
  }
  std::int64_t added_bytes = 0;
  std::size_t events = 0;
  // Each record is judged against the version kept so far. That version can be an earlier record
  // of this same push, so repeats resolve exactly as if they had been pushed one after another.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const WireRecord& r = records[i];
    KeyState& s = state[key_of[i]];
    PushVerdict verdict = PushVerdict::kStore;
    if (s.updated_at) verdict = judge_push({*s.updated_at, *s.revision}, {r.updated_at, r.revision});
    if (verdict == PushVerdict::kStore) {
      s.updated_at = r.updated_at;
      s.revision = r.revision;
      s.store = &r;
      s.order = ++events;
      // The quota change is the net of sizes. Example: a stored 100-byte record pushed as 150
      // bytes and then 120 bytes adds 50, then takes away 30, for a net of +20.
      added_bytes += static_cast<std::int64_t>(r.ciphertext.size()) - s.bytes;
      s.bytes = static_cast<std::int64_t>(r.ciphertext.size());
    } else if (verdict == PushVerdict::kReissue) {
      // A reissue gives the key a new sequence number without new data, unless this push already
      // stores a version of it. In that case only its order moves, and the stored version is
      // written with the later number.
      if (s.store == nullptr) s.reissue = true;
      s.order = ++events;
    }
  }

  // Sequence numbers in the order the changes happened within the push.
  std::vector<const KeyState*> changed;
  for (const KeyState& s : state) {
    if (s.order > 0) changed.push_back(&s);
  }
  // Example: store A, reissue B, store A again gives B order 2 and A order 3, so B gets the
  // smaller sequence number.
  std::sort(changed.begin(), changed.end(), [](const KeyState* a, const KeyState* b) { return a->order < b->order; });
  if (!changed.empty()) {
    // The drawn numbers arrive with no guaranteed row order. Sorting them pairs the i-th smallest
    // with the i-th change.
    const PgResult drawn = c->exec("SELECT nextval('sync_seq') FROM generate_series(1, $1)",
                                   PgParams().int64(static_cast<std::int64_t>(changed.size())));
    std::vector<std::int64_t> seqs;
    for (int row = 0; row < drawn.rows(); ++row) seqs.push_back(drawn.int64(row, 0));
    std::sort(seqs.begin(), seqs.end());

    std::vector<const std::string*> s_kind, s_id, s_parent, s_cipher, s_nonce, s_revision, s_updated;
    std::vector<bool> s_deleted;
    std::vector<std::int64_t> s_seq;
    std::vector<const std::string*> r_kind, r_id;
    std::vector<std::int64_t> r_seq;
    for (std::size_t i = 0; i < changed.size(); ++i) {
      const KeyState& s = *changed[i];
      // state and accepted are parallel vectors, so a KeyState's offset in state is the index of
      // its key.
      const RecordKey& key = accepted[static_cast<std::size_t>(&s - state.data())];
      if (s.store) {
        const WireRecord& r = *s.store;
        s_kind.push_back(&r.kind);
        s_id.push_back(&r.id);
        // A record without a parent passes a null pointer for parent_id.
        s_parent.push_back(r.parent_id ? &*r.parent_id : nullptr);
        s_cipher.push_back(&r.ciphertext);
        s_nonce.push_back(&r.nonce);
        s_revision.push_back(&r.revision);
        s_updated.push_back(&r.updated_at);
        s_deleted.push_back(r.deleted);
        s_seq.push_back(seqs[i]);
      } else {
        r_kind.push_back(&key.kind);
        r_id.push_back(&key.id);
        r_seq.push_back(seqs[i]);
      }
    }
    // One upsert writes every stored version. All rows get the same server_time, and an existing
    // row is overwritten in full, seq included.
    if (!s_seq.empty()) {
      c->exec(
          "INSERT INTO sync_records (account_id, kind, id, parent_id, ciphertext, nonce, revision, updated_at, "
          "deleted, server_updated_at, seq) "
          "SELECT $1, u.kind, u.id, u.parent_id, u.ciphertext, u.nonce, u.revision, u.updated_at, u.deleted, $2, u.seq "
          "FROM unnest($3::bytea[], $4::bytea[], $5::bytea[], $6::bytea[], $7::bytea[], $8::bytea[], $9::bytea[], "
          "$10::bool[], $11::int8[]) AS u (kind, id, parent_id, ciphertext, nonce, revision, updated_at, deleted, seq) "
          "ON CONFLICT (account_id, kind, id) DO UPDATE SET parent_id = excluded.parent_id, "
          "ciphertext = excluded.ciphertext, nonce = excluded.nonce, revision = excluded.revision, "
          "updated_at = excluded.updated_at, deleted = excluded.deleted, "
          "server_updated_at = excluded.server_updated_at, seq = excluded.seq",
          PgParams()
              .text(account_id)
              .text(server_time)
              .bytes_array(s_kind)
              .bytes_array(s_id)
              .bytes_array(s_parent)
              .bytes_array(s_cipher)
              .bytes_array(s_nonce)
              .bytes_array(s_revision)
              .bytes_array(s_updated)
              .bool_array(s_deleted)
              .int64_array(s_seq));
    }
    // A key takes this path only when its kept version came from the database, so its row exists.
    // Only seq changes; the data and server_updated_at stay as they were.
    if (!r_seq.empty()) {
      c->exec(
          "UPDATE sync_records s SET seq = u.seq "
          "FROM unnest($2::bytea[], $3::bytea[], $4::int8[]) AS u (kind, id, seq) "
          "WHERE s.account_id = $1 AND s.kind = u.kind AND s.id = u.id",
          PgParams().text(account_id).bytes_array(r_kind).bytes_array(r_id).int64_array(r_seq));
    }
  }
  // The stored byte total is updated even when the change is zero or negative; RETURNING gives the
  // new total for the quota check.
  const PgResult total = c->exec(
      "UPDATE accounts SET stored_bytes = stored_bytes + $2 WHERE id = $1 RETURNING stored_bytes",
      PgParams().text(account_id).int64(added_bytes));
  // The quota is enforced only on pushes that grow storage, so a push that shrinks or keeps the
  // size succeeds even when the account is over its limit.
  if (added_bytes > 0 && total.int64(0, 0) > max_account_bytes) {
    return PushOutcome{{}, true};  // the transaction rolls back: nothing of the push stays
  }
  tx.commit();
  // accepted lists every distinct key of the push in first-pushed order, whatever verdict each one
  // got.
  return PushOutcome{std::move(accepted), false};
}

// An unknown account reads as 0 bytes.
std::int64_t PgServerStorage::account_bytes(std::string_view account_id) {
  auto c = pool_.acquire();
  const PgResult r = c->exec("SELECT stored_bytes FROM accounts WHERE id = $1", PgParams().text(account_id));
  return r.rows() > 0 ? r.int64(0, 0) : 0;
}

// Returns records with seq greater than after_seq, in seq order, up to max_records and max_bytes
// of ciphertext. The first row is always included, however large, so paging always moves forward.
RecordPage PgServerStorage::records_page(std::string_view account_id, std::int64_t after_seq,
                                         const PageLimit& limit) {
  // One statement, so one snapshot: the candidates (one beyond the page tells whether more
  // follow) are measured first, and only the rows that fit are read in full.
  const std::int64_t max_records = clamp_to_int64(limit.max_records);
  PgParams params;
  params.text(account_id).int64(after_seq).int64(max_records).int64(clamp_to_int64(limit.max_bytes));
  // The limit is one more than a page, so a candidate count above the rows returned shows that
  // more follow. An unlimited page (INT64_MAX) adds no fifth parameter and so no LIMIT, which
  // avoids the overflow of adding one.
  if (max_records < std::numeric_limits<std::int64_t>::max()) params.int64(max_records + 1);
  auto c = pool_.acquire();
  const PgResult r = c->exec(
      std::string("WITH candidates AS (SELECT seq, octet_length(ciphertext) AS size FROM sync_records "
                  "WHERE account_id = $1 AND seq > $2 ORDER BY seq ") +
          (params.size() == 5 ? "LIMIT $5" : "") +
          "), measured AS (SELECT seq, row_number() OVER w AS n, sum(size) OVER w AS bytes FROM candidates "
          "WINDOW w AS (ORDER BY seq ROWS UNBOUNDED PRECEDING)) "
          "SELECT s.id, s.kind, s.parent_id, s.ciphertext, s.nonce, s.revision, s.updated_at, s.deleted, "
          "s.server_updated_at, s.seq, (SELECT count(*) FROM candidates) "
          "FROM measured m JOIN sync_records s ON s.account_id = $1 AND s.seq = m.seq "
          "WHERE m.n <= $3 AND (m.n = 1 OR m.bytes <= $4) ORDER BY s.seq",
      params);
  RecordPage page;
  page.records.reserve(static_cast<std::size_t>(r.rows()));
  for (int row = 0; row < r.rows(); ++row) {
    StoredRecord stored;
    stored.record.id = r.text(row, 0);
    stored.record.kind = r.text(row, 1);
    stored.record.parent_id = r.optional_text(row, 2);
    stored.record.ciphertext = r.text(row, 3);
    stored.record.nonce = r.text(row, 4);
    stored.record.revision = r.text(row, 5);
    stored.record.updated_at = r.text(row, 6);
    stored.record.deleted = r.boolean(row, 7);
    stored.server_updated_at = r.text(row, 8);
    stored.seq = r.int64(row, 9);
    page.records.push_back(std::move(stored));
  }
  // The candidate count is repeated on every row, so the first row's copy is read. An empty page
  // reports has_more as false.
  page.has_more = r.rows() > 0 && r.int64(0, 10) > r.rows();
  return page;
}

// is_called is false only before the first nextval, so a sequence never drawn from reads as 0.
std::int64_t PgServerStorage::latest_seq() {
  auto c = pool_.acquire();
  // The sequence's last value counts numbers drawn by pushes still running or rolled back
  // too: never less than any number a client can hold.
  const PgResult r = c->exec("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM sync_seq");
  return r.int64(0, 0);
}

}  // namespace wendrix::server
