/*
 * Persists a sync server's state in one SQLite file: accounts, sessions, one-time sign-in codes,
 * sign-in try budgets and each account's encrypted sync records. The constructor opens a single
 * writer connection and brings the schema up to kSchemaVersion before any other call can run.
 * Every write goes through that writer under write_mutex_, and any read-then-write sequence runs
 * inside one transaction so it applies as a unit. Plain reads borrow a connection from a pool of
 * at most kMaxReaders through the RAII Reader, which WAL mode lets run alongside the writer.
 */
#include "server/sqlite_server_storage.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_set>

#include "core/sqlite_wal_mode.h"
#include "server/acceptance.h"

namespace wendrix::server {
namespace {

constexpr int kSchemaVersion = 3;
// Used both as each connection's busy timeout and as the wait allowed for switching the journal to
// WAL.
constexpr int kBusyTimeoutMs = 5000;
// Enough for the HTTP layer's concurrent readers; a call beyond it waits for one to return.
constexpr std::size_t kMaxReaders = 8;

// Version 1, as first released; later versions change it through kMigrations.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS server_meta (
  name  TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS accounts (
  id               TEXT PRIMARY KEY,
  email            TEXT NOT NULL UNIQUE,
  sealed_vault_key BLOB NOT NULL,
  created_at       INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS sessions (
  token_hash BLOB PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  created_at INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS login_codes (
  email      TEXT PRIMARY KEY,
  code_hash  BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts   INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS code_requests (
  email        TEXT NOT NULL,
  requested_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS code_requests_by_email ON code_requests(email, requested_at);
CREATE INDEX IF NOT EXISTS code_requests_by_time ON code_requests(requested_at);

-- One row per (account, kind, id): the kept version. seq is unique server-wide and only
-- grows; the pull reads (account_id, seq) in order.
CREATE TABLE IF NOT EXISTS sync_records (
  account_id        TEXT NOT NULL REFERENCES accounts(id),
  kind              TEXT NOT NULL,
  id                TEXT NOT NULL,
  parent_id         TEXT,
  ciphertext        TEXT NOT NULL,
  nonce             TEXT NOT NULL,
  revision          TEXT NOT NULL,
  updated_at        TEXT NOT NULL,
  deleted           INTEGER NOT NULL,
  server_updated_at TEXT NOT NULL,
  seq               INTEGER NOT NULL UNIQUE,
  PRIMARY KEY (account_id, kind, id)
);
CREATE INDEX IF NOT EXISTS sync_records_by_seq ON sync_records(account_id, seq);
)sql";

// kMigrations[i] takes the schema from version i + 1 to i + 2.
constexpr const char* kMigrations[] = {
    // 2: sessions expire after disuse and can be ended; try budgets for sign-in across
    // codes, client addresses and the whole server; a running total of each account's
    // ciphertext for the quota; indexes that let pruning find what expired.
    R"sql(
ALTER TABLE sessions ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0;
UPDATE sessions SET last_used_at = created_at;
CREATE INDEX sessions_by_account ON sessions(account_id);
CREATE INDEX sessions_by_last_use ON sessions(last_used_at);
CREATE INDEX login_codes_by_expiry ON login_codes(expires_at);

ALTER TABLE accounts ADD COLUMN stored_bytes INTEGER NOT NULL DEFAULT 0;
UPDATE accounts SET stored_bytes =
  (SELECT COALESCE(SUM(length(CAST(ciphertext AS BLOB))), 0) FROM sync_records WHERE account_id = accounts.id);

CREATE TABLE try_budgets (
  key          TEXT PRIMARY KEY,
  used         INTEGER NOT NULL,
  window_start INTEGER NOT NULL,
  locked_until INTEGER NOT NULL,
  lockouts     INTEGER NOT NULL,
  forget_at    INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX try_budgets_by_forget ON try_budgets(forget_at);
)sql",
    // 3: connected calendar accounts (tokens sealed), their calendars and the events last
    // read from them; pending authorisations by the hash of their state.
    R"sql(
CREATE TABLE google_states (
  state_hash BLOB PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES accounts(id),
  expires_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX google_states_by_expiry ON google_states(expires_at);

CREATE TABLE google_accounts (
  id                   INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id              TEXT NOT NULL REFERENCES accounts(id),
  provider             TEXT NOT NULL,
  email                TEXT NOT NULL,
  sealed_refresh_token BLOB NOT NULL,
  sealed_access_token  BLOB NOT NULL,
  access_expires_at    INTEGER NOT NULL,
  UNIQUE (user_id, provider, email)
);

CREATE TABLE google_calendars (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id    TEXT NOT NULL,
  account_id INTEGER NOT NULL REFERENCES google_accounts(id) ON DELETE CASCADE,
  google_id  TEXT NOT NULL,
  summary    TEXT NOT NULL,
  selected   INTEGER NOT NULL,
  writable   INTEGER NOT NULL,
  color      TEXT,
  position   INTEGER NOT NULL,
  UNIQUE (account_id, google_id)
);
CREATE INDEX google_calendars_by_user ON google_calendars(user_id);

CREATE TABLE google_events (
  id             INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id        TEXT NOT NULL,
  calendar_id    INTEGER NOT NULL REFERENCES google_calendars(id) ON DELETE CASCADE,
  google_id      TEXT NOT NULL,
  title          TEXT NOT NULL,
  description    TEXT NOT NULL,
  location       TEXT NOT NULL,
  start_at       TEXT NOT NULL,
  end_at         TEXT NOT NULL,
  all_day        INTEGER NOT NULL,
  writable       INTEGER NOT NULL,
  html_link      TEXT NOT NULL,
  conference_url TEXT NOT NULL,
  color_override TEXT,
  UNIQUE (calendar_id, google_id)
);
CREATE INDEX google_events_by_range ON google_events(calendar_id, start_at);
CREATE INDEX google_events_by_user ON google_events(user_id);
)sql",
};
// Keeps one migration per step from version 1 up to kSchemaVersion, so the loop in migrate never
// indexes past the array.
static_assert(std::size(kMigrations) == kSchemaVersion - 1);

// Every connection, writer or reader, is set up here because SQLite applies foreign-key
// enforcement and the busy timeout per connection, not per file.
std::unique_ptr<SqliteDatabase> open_connection(const std::string& path) {
  auto db = std::make_unique<SqliteDatabase>(path);
  db->set_busy_timeout(kBusyTimeoutMs);
  db->exec("PRAGMA foreign_keys = ON");
  return db;
}

// Upgrades in one transaction, so a failing step leaves the file at its old version. Example:
// user_version 0 runs kSchemaV1, then kMigrations[0] and [1]; 2 runs only kMigrations[1]; 3
// returns at once; 4 throws.
void migrate(SqliteDatabase& db) {
  if (set_wal_mode(db.handle(), std::chrono::milliseconds(kBusyTimeoutMs)) != SQLITE_OK) {
    throw SqliteError(sqlite3_errmsg(db.handle()));
  }
  db.exec("PRAGMA synchronous = NORMAL");
  SqliteTransaction tx(db);
  auto version = db.prepare("PRAGMA user_version");
  version.step();
  const std::int64_t current = version.column_int(0);
  if (current > kSchemaVersion) {
    throw SqliteError("the database was written by a newer wendrix-server (schema " + std::to_string(current) + ")");
  }
  if (current == kSchemaVersion) return;
  if (current == 0) db.exec(kSchemaV1);
  // Starting at 1 skips no step for a fresh file, since kSchemaV1 has just produced version 1.
  for (std::int64_t from = std::max<std::int64_t>(current, 1); from < kSchemaVersion; ++from) {
    db.exec(kMigrations[from - 1]);
  }
  // Set inside the same transaction as the schema changes, so the stored version can't get ahead
  // of the tables.
  db.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
  tx.commit();
}

// One budget's row as a try finds it.
struct BudgetState {
  std::int64_t used = 0;
  std::int64_t window_start = 0;
  // A try against this budget is refused while this is later than now.
  std::int64_t locked_until = 0;
  // Counts earlier lockouts; each one doubles the next lockout's length.
  std::int64_t lockouts = 0;
};

// Doubles lockout_ms once per earlier lockout, capped at max_lockout_ms. Example: lockout_ms 1000,
// max 8000: 0 earlier gives 1000, 2 gives 4000, 5 stops doubling at 8000. The loop stops once the
// cap is reached, so a large count doesn't keep doubling.
std::int64_t lockout_length(const TryBudget& budget, std::int64_t lockouts_before) {
  std::int64_t length = budget.lockout_ms;
  for (std::int64_t i = 0; i < lockouts_before && length < budget.max_lockout_ms; ++i) length *= 2;
  return std::min(length, budget.max_lockout_ms);
}

// Expects the columns id, email, sealed_vault_key in that order, as every account query here
// selects them.
Account read_account(const SqliteStatement& s) {
  return Account{s.column_text(0), s.column_text(1), s.column_text(2)};
}

}  // namespace

// The writer is opened and migrated here; reader connections are opened later, on demand, from
// path_.
SqliteServerStorage::SqliteServerStorage(const std::string& path) : path_(path), writer_(open_connection(path)) {
  migrate(*writer_);
}

// Blocks until an idle connection exists or fewer than kMaxReaders are open, and takes the most
// recently returned one. A new connection's slot is counted before unlocking, so concurrent
// callers can't exceed the cap while the slow open runs outside the lock; if the open fails, the
// slot is released and one waiter is woken.
SqliteServerStorage::Reader::Reader(SqliteServerStorage& owner) : owner_(owner) {
  std::unique_lock lock(owner_.read_mutex_);
  owner_.reader_returned_.wait(
      lock, [this] { return !owner_.idle_readers_.empty() || owner_.open_readers_ < kMaxReaders; });
  if (!owner_.idle_readers_.empty()) {
    db_ = std::move(owner_.idle_readers_.back());
    owner_.idle_readers_.pop_back();
    return;
  }
  ++owner_.open_readers_;
  lock.unlock();
  try {
    db_ = open_connection(owner_.path_);
  } catch (...) {
    lock.lock();
    --owner_.open_readers_;
    owner_.reader_returned_.notify_one();
    throw;
  }
}

// Returns the connection to the idle list instead of closing it; the notify after the lock is
// released wakes one thread waiting in the constructor.
SqliteServerStorage::Reader::~Reader() {
  {
    std::lock_guard lock(owner_.read_mutex_);
    owner_.idle_readers_.push_back(std::move(db_));
  }
  owner_.reader_returned_.notify_one();
}

// Returns nullopt when no row has that name.
std::optional<std::string> SqliteServerStorage::meta(std::string_view name) {
  Reader reader(*this);
  auto s = reader->prepare("SELECT value FROM server_meta WHERE name = ?1");
  s.bind(1, name);
  if (!s.step()) return std::nullopt;
  return s.column_text(0);
}

void SqliteServerStorage::set_meta(std::string_view name, std::string_view value) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare(
      "INSERT INTO server_meta (name, value) VALUES (?1, ?2) "
      "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
  s.bind(1, name).bind(2, value);
  s.step();
}

// Returns the value actually stored, so a second caller gets the first caller's value. Example:
// with "a" already stored, a call with "b" returns "a". The transaction keeps the insert and the
// read together.
std::string SqliteServerStorage::insert_meta_if_absent(std::string_view name, std::string_view value) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto insert = writer_->prepare("INSERT INTO server_meta (name, value) VALUES (?1, ?2) ON CONFLICT (name) DO NOTHING");
  insert.bind(1, name).bind(2, value);
  insert.step();
  auto select = writer_->prepare("SELECT value FROM server_meta WHERE name = ?1");
  select.bind(1, name);
  if (!select.step()) throw SqliteError("meta value vanished after insert");
  std::string stored = select.column_text(0);
  tx.commit();
  return stored;
}

// sql must select id, email, sealed_vault_key and take its one parameter as ?1.
std::optional<Account> SqliteServerStorage::find_account(const char* sql, std::string_view value) {
  Reader reader(*this);
  auto s = reader->prepare(sql);
  s.bind(1, value);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

std::optional<Account> SqliteServerStorage::account_by_email(std::string_view email) {
  return find_account("SELECT id, email, sealed_vault_key FROM accounts WHERE email = ?1", email);
}

std::optional<Account> SqliteServerStorage::account_by_id(std::string_view id) {
  return find_account("SELECT id, email, sealed_vault_key FROM accounts WHERE id = ?1", id);
}

// When the email already exists, the existing account is kept and returned, so the returned id can
// differ from candidate.id and callers must use the returned one. A clash on id alone isn't
// covered by the ON CONFLICT (email) clause.
Account SqliteServerStorage::insert_account_if_absent(const Account& candidate, std::int64_t now_ms) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto insert = writer_->prepare(
      "INSERT INTO accounts (id, email, sealed_vault_key, created_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (email) DO NOTHING");
  insert.bind(1, candidate.id).bind(2, candidate.email).bind_blob(3, candidate.sealed_vault_key).bind(4, now_ms);
  insert.step();
  auto select = writer_->prepare("SELECT id, email, sealed_vault_key FROM accounts WHERE email = ?1");
  select.bind(1, candidate.email);
  if (!select.step()) throw SqliteError("account vanished after insert");
  Account stored = read_account(select);
  tx.commit();
  return stored;
}

// Starts last_used_at at the creation time, so idle expiry counts from sign-in.
void SqliteServerStorage::insert_session(std::string_view token_hash, std::string_view account_id,
                                         std::int64_t now_ms) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare(
      "INSERT INTO sessions (token_hash, account_id, created_at, last_used_at) VALUES (?1, ?2, ?3, ?3)");
  s.bind_blob(1, token_hash).bind(2, account_id).bind(3, now_ms);
  s.step();
}

// Resolves a session token to its account, expiring sessions last used before idle_before_ms and
// refreshing last_used_at only when it is older than touch_before_ms, so most requests need no
// write. Example: idle_before 400, touch_before 940, now 1000: last use 950 returns at once; 900
// is touched to 1000; 300 is deleted and yields nullopt.
std::optional<std::string> SqliteServerStorage::use_session(std::string_view token_hash, std::int64_t now_ms,
                                                            std::int64_t idle_before_ms,
                                                            std::int64_t touch_before_ms) {
  std::string account_id;
  std::int64_t last_used = 0;
  {
    Reader reader(*this);
    auto s = reader->prepare("SELECT account_id, last_used_at FROM sessions WHERE token_hash = ?1");
    s.bind_blob(1, token_hash);
    if (!s.step()) return std::nullopt;
    account_id = s.column_text(0);
    last_used = s.column_int(1);
  }
  // Recent enough on both counts: only the reader was needed.
  if (last_used >= idle_before_ms && last_used >= touch_before_ms) return account_id;
  std::lock_guard lock(write_mutex_);
  if (last_used < idle_before_ms) {
    // Unless another process used it meanwhile.
    auto expire = writer_->prepare("DELETE FROM sessions WHERE token_hash = ?1 AND last_used_at < ?2");
    expire.bind_blob(1, token_hash).bind(2, idle_before_ms);
    expire.step();
    // One deleted row means this call expired it; zero means another process refreshed it, so it
    // falls through to the touch.
    if (writer_->changes() == 1) return std::nullopt;
  }
  // A session ended meanwhile stays ended: the update then changes nothing.
  auto touch = writer_->prepare(
      "UPDATE sessions SET last_used_at = ?2 WHERE token_hash = ?1 AND last_used_at < ?2 RETURNING account_id");
  touch.bind_blob(1, token_hash).bind(2, now_ms);
  // The second step runs the RETURNING statement to completion so the update is finished. The
  // last_used_at < now guard keeps a newer time written elsewhere from being replaced by this one.
  const bool found = touch.step();
  if (found) touch.step();
  // No row updated means either someone else already stored a time at or after now, or the session
  // is gone; the lookup tells the two apart.
  if (!found) {
    auto still = writer_->prepare("SELECT 1 FROM sessions WHERE token_hash = ?1");
    still.bind_blob(1, token_hash);
    if (!still.step()) return std::nullopt;
  }
  return account_id;
}

// True only if a row was removed, so an unknown token gives false.
bool SqliteServerStorage::delete_session(std::string_view token_hash) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare("DELETE FROM sessions WHERE token_hash = ?1");
  s.bind_blob(1, token_hash);
  s.step();
  return writer_->changes() == 1;
}

// Returns how many sessions were removed, 0 if the account had none.
int SqliteServerStorage::delete_account_sessions(std::string_view account_id) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare("DELETE FROM sessions WHERE account_id = ?1");
  s.bind(1, account_id);
  s.step();
  return writer_->changes();
}

// Checks and charges every budget in one transaction. A try is refused if any budget is locked,
// and then none is charged; otherwise each budget's used count rises by one. The refusal names the
// budget whose lock ends latest.
std::optional<TryRefusal> SqliteServerStorage::take_try(const std::vector<TryBudget>& budgets, std::int64_t now_ms) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto find = writer_->prepare(
      "SELECT used, window_start, locked_until, lockouts FROM try_budgets WHERE key = ?1 AND forget_at > ?2");
  auto store = writer_->prepare(
      "INSERT INTO try_budgets (key, used, window_start, locked_until, lockouts, forget_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (key) DO UPDATE SET used = excluded.used, "
      "window_start = excluded.window_start, locked_until = excluded.locked_until, "
      "lockouts = excluded.lockouts, forget_at = excluded.forget_at");
  // The row is kept until max_lockout_ms after its window or lock ends, whichever is later, so the
  // lockout count outlives short pauses. Example: window_start 100000, window 60000, no lock, max
  // 8000 gives forget_at 168000. After that, find ignores the row, which resets the count.
  const auto save = [&](const TryBudget& budget, const BudgetState& state) {
    const std::int64_t forget_at =
        std::max(state.window_start + budget.window_ms, state.locked_until) + budget.max_lockout_ms;
    store.bind(1, budget.key).bind(2, state.used).bind(3, state.window_start).bind(4, state.locked_until);
    store.bind(5, state.lockouts).bind(6, forget_at);
    store.step();
    store.reset();
  };

  std::vector<BudgetState> states;
  std::optional<TryRefusal> refusal;
  for (std::size_t i = 0; i < budgets.size(); ++i) {
    const TryBudget& budget = budgets[i];
    // An absent or forgotten row counts as a fresh, unused window starting now.
    BudgetState state{0, now_ms, 0, 0};
    find.bind(1, budget.key).bind(2, now_ms);
    if (find.step()) {
      state = {find.column_int(0), find.column_int(1), find.column_int(2), find.column_int(3)};
    }
    find.reset();
    // The window restarts only once it has elapsed and no lock is running.
    if (state.locked_until <= now_ms && now_ms >= state.window_start + budget.window_ms) {
      state.used = 0;
      state.window_start = now_ms;
    }
    // Reaching the limit locks the budget now and saves it even if the try is refused, so the lock
    // holds for later calls. Example: limit 3, used 3, lockouts 0, now 100000 gives locked_until
    // 100000 + lockout_ms and lockouts 1.
    if (state.locked_until <= now_ms && state.used >= budget.limit) {
      state.locked_until = now_ms + lockout_length(budget, state.lockouts);
      state.lockouts += 1;
      state.used = 0;
      // The next window starts when the lock ends, with used back at 0.
      state.window_start = state.locked_until;
      save(budget, state);
    }
    // Keeps the latest lock end, so retry_at_ms is when every locked budget has opened.
    if (state.locked_until > now_ms && (!refusal || state.locked_until > refusal->retry_at_ms)) {
      refusal = TryRefusal{i, state.locked_until};
    }
    states.push_back(state);
  }
  // All-or-nothing: a refused try uses up none of the budgets.
  if (!refusal) {
    for (std::size_t i = 0; i < budgets.size(); ++i) {
      states[i].used += 1;
      save(budgets[i], states[i]);
    }
  }
  tx.commit();
  return refusal;
}

// Undoes one charged try per key, never below zero. Keys with no row change nothing, and locks are
// left as they are.
void SqliteServerStorage::give_back_try(const std::vector<std::string>& keys) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto s = writer_->prepare("UPDATE try_budgets SET used = used - 1 WHERE key = ?1 AND used > 0");
  for (const std::string& key : keys) {
    s.bind(1, key);
    s.step();
    s.reset();
  }
  tx.commit();
}

// Removes the row entirely, including its lockout count, so the key's next lockout is short again.
void SqliteServerStorage::forget_tries(std::string_view key) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare("DELETE FROM try_budgets WHERE key = ?1");
  s.bind(1, key);
  s.step();
}

// Each cutoff comes from the caller. Budgets use <= now, matching find's forget_at > now, so a row
// ignored by take_try is also the one removed here.
void SqliteServerStorage::prune(const PruneBefore& before) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto codes = writer_->prepare("DELETE FROM login_codes WHERE expires_at < ?1");
  codes.bind(1, before.codes_expired_ms);
  codes.step();
  auto sessions = writer_->prepare("DELETE FROM sessions WHERE last_used_at < ?1");
  sessions.bind(1, before.sessions_used_ms);
  sessions.step();
  auto budgets = writer_->prepare("DELETE FROM try_budgets WHERE forget_at <= ?1");
  budgets.bind(1, before.now_ms);
  budgets.step();
  tx.commit();
}

// Sliding-window count per email. Example: window 3600000, max 3: requests at or before now -
// 3600000 are dropped, then 2 remaining allows and records this one, while 3 refuses it. A refused
// request isn't recorded, so it doesn't extend the wait.
bool SqliteServerStorage::try_record_code_request(std::string_view email, std::int64_t now_ms,
                                                  std::int64_t window_ms, int max_requests) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  // Requests older than the window no longer count for anyone; dropping them keeps the table small.
  auto prune = writer_->prepare("DELETE FROM code_requests WHERE requested_at <= ?1");
  prune.bind(1, now_ms - window_ms);
  prune.step();
  auto count = writer_->prepare("SELECT COUNT(*) FROM code_requests WHERE email = ?1");
  count.bind(1, email);
  count.step();
  const bool allowed = count.column_int(0) < max_requests;
  if (allowed) {
    auto insert = writer_->prepare("INSERT INTO code_requests (email, requested_at) VALUES (?1, ?2)");
    insert.bind(1, email).bind(2, now_ms);
    insert.step();
  }
  tx.commit();
  return allowed;
}

// One live code per email: a new code replaces the earlier one and resets its attempt count to 0.
void SqliteServerStorage::replace_login_code(std::string_view email, std::string_view code_hash,
                                             std::int64_t expires_at_ms) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare(
      "INSERT INTO login_codes (email, code_hash, expires_at, attempts) VALUES (?1, ?2, ?3, 0) "
      "ON CONFLICT (email) DO UPDATE SET code_hash = excluded.code_hash, "
      "expires_at = excluded.expires_at, attempts = 0");
  s.bind(1, email).bind_blob(2, code_hash).bind(3, expires_at_ms);
  s.step();
}

// Counts the attempt before the caller checks the code and returns the new count with the hash and
// expiry, so a wrong guess is always recorded. Returns nullopt when the email has no code.
std::optional<CodeAttempt> SqliteServerStorage::count_code_attempt(std::string_view email) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare(
      "UPDATE login_codes SET attempts = attempts + 1 WHERE email = ?1 "
      "RETURNING code_hash, expires_at, attempts");
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  CodeAttempt attempt{s.column_text(0), s.column_int(1), static_cast<int>(s.column_int(2))};
  s.step();  // runs the statement to completion so the update commits now
  return attempt;
}

// Deletes only when the hash matches, so true means the code was right and can't be used again.
bool SqliteServerStorage::consume_login_code(std::string_view email, std::string_view code_hash) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare("DELETE FROM login_codes WHERE email = ?1 AND code_hash = ?2");
  s.bind(1, email).bind_blob(2, code_hash);
  s.step();
  return writer_->changes() == 1;
}

// Stores each pushed record whose verdict is kStore with a fresh seq. kReissue gives the kept row
// a fresh seq without changing its content, and any other verdict leaves the row alone. Every
// pushed (kind, id) is listed once in accepted, whatever its verdict. The per-account byte total
// changes by the net ciphertext growth, and a push that grows it past max_account_bytes is undone.
PushOutcome SqliteServerStorage::push_records(std::string_view account_id, const std::vector<WireRecord>& records,
                                              std::string_view server_time, std::int64_t max_account_bytes) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  // Holding the write lock makes MAX(seq)+1 safe, and commits happen in seq order.
  auto max_seq = writer_->prepare("SELECT COALESCE(MAX(seq), 0) FROM sync_records");
  max_seq.step();
  // Seq is taken from the maximum over all accounts, which keeps it unique server-wide.
  std::int64_t next_seq = max_seq.column_int(0) + 1;

  auto find = writer_->prepare(
      "SELECT updated_at, revision, length(CAST(ciphertext AS BLOB)) FROM sync_records "
      "WHERE account_id = ?1 AND kind = ?2 AND id = ?3");
  auto store = writer_->prepare(
      "INSERT INTO sync_records (account_id, kind, id, parent_id, ciphertext, nonce, revision, updated_at, "
      "deleted, server_updated_at, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT (account_id, kind, id) DO UPDATE SET parent_id = excluded.parent_id, "
      "ciphertext = excluded.ciphertext, nonce = excluded.nonce, revision = excluded.revision, "
      "updated_at = excluded.updated_at, deleted = excluded.deleted, "
      "server_updated_at = excluded.server_updated_at, seq = excluded.seq");
  auto reissue = writer_->prepare("UPDATE sync_records SET seq = ?4 WHERE account_id = ?1 AND kind = ?2 AND id = ?3");

  PushOutcome outcome;
  std::vector<RecordKey>& accepted = outcome.accepted;
  std::unordered_set<std::string> seen;
  std::int64_t added_bytes = 0;
  for (const WireRecord& r : records) {
    find.bind(1, account_id).bind(2, r.kind).bind(3, r.id);
    PushVerdict verdict = PushVerdict::kStore;
    std::int64_t kept_bytes = 0;
    if (find.step()) {
      const std::string kept_updated_at = find.column_text(0);
      const std::string kept_revision = find.column_text(1);
      // Byte length of the stored ciphertext, the same measure as r.ciphertext.size() and as
      // migration 2's stored_bytes total.
      kept_bytes = find.column_int(2);
      verdict = judge_push({kept_updated_at, kept_revision}, {r.updated_at, r.revision});
    }
    find.reset();

    if (verdict == PushVerdict::kStore) {
      // Net growth against the kept version. Example: replacing 100 bytes with 80 adds -20. A
      // duplicate later in the same push is measured against the row stored by its earlier copy.
      added_bytes += static_cast<std::int64_t>(r.ciphertext.size()) - kept_bytes;
      store.bind(1, account_id).bind(2, r.kind).bind(3, r.id).bind_optional(4, r.parent_id).bind(5, r.ciphertext);
      store.bind(6, r.nonce).bind(7, r.revision).bind(8, r.updated_at).bind(9, std::int64_t{r.deleted ? 1 : 0});
      store.bind(10, server_time).bind(11, next_seq++);
      store.step();
      store.reset();
    } else if (verdict == PushVerdict::kReissue) {
      reissue.bind(1, account_id).bind(2, r.kind).bind(3, r.id).bind(4, next_seq++);
      reissue.step();
      reissue.reset();
    }

    // Length-prefixed, so no two (kind, id) pairs share a key.
    std::string key = std::to_string(r.kind.size()) + ':' + r.kind + r.id;
    if (seen.insert(std::move(key)).second) accepted.push_back({r.kind, r.id});
  }
  auto total = writer_->prepare(
      "UPDATE accounts SET stored_bytes = stored_bytes + ?2 WHERE id = ?1 RETURNING stored_bytes");
  total.bind(1, account_id).bind(2, added_bytes);
  // With no account row the update returns nothing, and the quota check falls back to this push's
  // growth alone.
  const std::int64_t stored_bytes = total.step() ? total.column_int(0) : added_bytes;
  total.reset();
  // A push that doesn't grow the total is never refused, even for an account already over quota.
  if (added_bytes > 0 && stored_bytes > max_account_bytes) {
    return PushOutcome{{}, true};  // the transaction rolls back: nothing of the push stays
  }
  tx.commit();
  return outcome;
}

// Returns 0 when the account doesn't exist.
std::int64_t SqliteServerStorage::account_bytes(std::string_view account_id) {
  Reader reader(*this);
  auto s = reader->prepare("SELECT stored_bytes FROM accounts WHERE id = ?1");
  s.bind(1, account_id);
  return s.step() ? s.column_int(0) : 0;
}

// Returns records with seq above after_seq, in seq order, limited by count and by ciphertext
// bytes; the caller continues from the last returned seq. At least one record is returned when any
// remain, even if it alone exceeds max_bytes.
RecordPage SqliteServerStorage::records_page(std::string_view account_id, std::int64_t after_seq,
                                             const PageLimit& limit) {
  Reader reader(*this);
  auto s = reader->prepare(
      "SELECT id, kind, parent_id, ciphertext, nonce, revision, updated_at, deleted, server_updated_at, seq "
      "FROM sync_records WHERE account_id = ?1 AND seq > ?2 ORDER BY seq LIMIT ?3");
  // One row beyond the page tells whether more follow; -1 is SQLite's "no limit".
  const std::int64_t rows = limit.max_records >= static_cast<std::size_t>(INT64_MAX - 1)
                                ? -1
                                : static_cast<std::int64_t>(limit.max_records) + 1;
  // Example: max_records 2 asks for 3 rows; a third row arriving means has_more.
  s.bind(1, account_id).bind(2, after_seq).bind(3, rows);
  RecordPage page;
  std::size_t bytes = 0;
  while (s.step()) {
    if (page.records.size() >= limit.max_records) {
      page.has_more = true;
      break;
    }
    StoredRecord stored;
    stored.record.id = s.column_text(0);
    stored.record.kind = s.column_text(1);
    stored.record.parent_id = s.column_optional_text(2);
    stored.record.ciphertext = s.column_text(3);
    stored.record.nonce = s.column_text(4);
    stored.record.revision = s.column_text(5);
    stored.record.updated_at = s.column_text(6);
    stored.record.deleted = s.column_int(7) != 0;
    stored.server_updated_at = s.column_text(8);
    stored.seq = s.column_int(9);
    // The first record is exempt, so one oversized record can't stall paging. Example: max_bytes
    // 100, ciphertexts 60 then 50: the second would make 110, so the page holds one record and
    // has_more is set.
    if (!page.records.empty() && bytes + stored.record.ciphertext.size() > limit.max_bytes) {
      page.has_more = true;
      break;
    }
    bytes += stored.record.ciphertext.size();
    page.records.push_back(std::move(stored));
  }
  return page;
}

// Returns 0 when no records exist yet.
std::int64_t SqliteServerStorage::latest_seq() {
  Reader reader(*this);
  // Rows are never deleted and a row's seq only grows, so MAX(seq) is the last one issued.
  auto s = reader->prepare("SELECT COALESCE(MAX(seq), 0) FROM sync_records");
  s.step();
  return s.column_int(0);
}

}  // namespace wendrix::server
