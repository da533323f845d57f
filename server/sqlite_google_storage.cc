// SqliteServerStorage: the connected calendars (accounts, calendars, events, pending
// authorisations). Same connection rules as the rest of the class: writes on the writer
// under its mutex, reads on a pooled reader.
#include <algorithm>
#include <unordered_set>

#include "server/sqlite_server_storage.h"

namespace wendrix::server {
namespace {

// Each column list ends with a space so a WHERE clause can be appended directly; the read_ helpers
// below read by position, so their indices must follow the order of these lists.
constexpr const char* kAccountColumns =
    "SELECT id, user_id, provider, email, sealed_refresh_token, sealed_access_token, access_expires_at "
    "FROM google_accounts ";
constexpr const char* kCalendarColumns =
    "SELECT id, account_id, google_id, summary, selected, writable, color FROM google_calendars ";
constexpr const char* kEventColumns =
    "SELECT id, calendar_id, google_id, title, description, location, start_at, end_at, all_day, writable, "
    "html_link, conference_url, color_override FROM google_events ";

// The seven positions follow kAccountColumns: the id, four text columns, and access_expires_at
// last.
GoogleAccountRow read_google_account(const SqliteStatement& s) {
  return GoogleAccountRow{s.column_int(0),  s.column_text(1), s.column_text(2), s.column_text(3),
                          s.column_text(4), s.column_text(5), s.column_int(6)};
}

GoogleCalendarRow read_calendar(const SqliteStatement& s) {
  return GoogleCalendarRow{s.column_int(0),       s.column_int(1),       s.column_text(2),
                           s.column_text(3),      s.column_int(4) != 0, s.column_int(5) != 0,
                           s.column_optional_text(6)};
}

GoogleEventRow read_event(const SqliteStatement& s) {
  GoogleEventRow e;
  e.id = s.column_int(0);
  e.calendar_id = s.column_int(1);
  e.google_id = s.column_text(2);
  e.title = s.column_text(3);
  e.description = s.column_text(4);
  e.location = s.column_text(5);
  e.start = s.column_text(6);
  e.end = s.column_text(7);
  e.all_day = s.column_int(8) != 0;
  e.writable = s.column_int(9) != 0;
  e.html_link = s.column_text(10);
  e.conference_url = s.column_text(11);
  e.color_override = s.column_optional_text(12);
  return e;
}

// Stores booleans as the integers 1 and 0; the readers turn them back with != 0.
std::int64_t flag(bool b) { return b ? 1 : 0; }

}  // namespace

void SqliteServerStorage::insert_google_state(std::string_view state_hash, std::string_view user_id,
                                              std::int64_t expires_at_ms, std::int64_t now_ms) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  // Expired states are deleted in the same transaction as each new state is inserted, so the table
  // holds only states that are still pending or were written since the last insert.
  auto prune = writer_->prepare("DELETE FROM google_states WHERE expires_at <= ?1");
  prune.bind(1, now_ms);
  prune.step();
  auto s = writer_->prepare("INSERT INTO google_states (state_hash, user_id, expires_at) VALUES (?1, ?2, ?3)");
  // The hash is bound as a blob, so consume_google_state must also bind it as a blob for the
  // comparison to match.
  s.bind_blob(1, state_hash).bind(2, user_id).bind(3, expires_at_ms);
  s.step();
  tx.commit();
}

std::optional<std::string> SqliteServerStorage::consume_google_state(std::string_view state_hash,
                                                                     std::int64_t now_ms) {
  std::lock_guard lock(write_mutex_);
  // A single DELETE … RETURNING both finds and removes the state, so two concurrent callbacks with
  // the same state cannot both get a user. An expired state is removed as well but yields no user.
  auto s = writer_->prepare("DELETE FROM google_states WHERE state_hash = ?1 RETURNING user_id, expires_at");
  s.bind_blob(1, state_hash);
  if (!s.step()) return std::nullopt;
  std::string user = s.column_text(0);
  const std::int64_t expires_at = s.column_int(1);
  // Steps past the one RETURNING row so the statement runs to completion before it is finalised.
  s.step();
  if (expires_at <= now_ms) return std::nullopt;
  return user;
}

GoogleAccountRow SqliteServerStorage::save_google_account(const GoogleAccountRow& account) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  // An empty sealed refresh token keeps the stored one, so a re-authorisation that returns no
  // refresh token does not erase it; the access token and its expiry are always replaced. The
  // row's id is never set here, so an update keeps it.
  auto s = writer_->prepare(
      "INSERT INTO google_accounts (user_id, provider, email, sealed_refresh_token, sealed_access_token, "
      "access_expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (user_id, provider, email) DO UPDATE SET "
      "sealed_refresh_token = CASE WHEN length(excluded.sealed_refresh_token) > 0 "
      "THEN excluded.sealed_refresh_token ELSE google_accounts.sealed_refresh_token END, "
      "sealed_access_token = excluded.sealed_access_token, access_expires_at = excluded.access_expires_at");
  s.bind(1, account.user_id).bind(2, account.provider).bind(3, account.email);
  s.bind_blob(4, account.sealed_refresh_token).bind_blob(5, account.sealed_access_token);
  s.bind(6, account.access_expires_at_ms);
  s.step();
  // Read back on the writer inside the same transaction, so it sees the row just written and
  // returns its id whether it was inserted or updated.
  auto find = writer_->prepare(std::string(kAccountColumns) + "WHERE user_id = ?1 AND provider = ?2 AND email = ?3");
  find.bind(1, account.user_id).bind(2, account.provider).bind(3, account.email);
  if (!find.step()) throw SqliteError("account vanished after insert");
  GoogleAccountRow stored = read_google_account(find);
  find.reset();
  tx.commit();
  return stored;
}

std::vector<GoogleAccountRow> SqliteServerStorage::google_accounts(std::string_view user_id) {
  Reader reader(*this);
  // Ordering by id gives the order in which the rows were first inserted, because a later save of
  // the same account updates the row and keeps its id.
  auto s = reader->prepare(std::string(kAccountColumns) + "WHERE user_id = ?1 ORDER BY id");
  s.bind(1, user_id);
  std::vector<GoogleAccountRow> out;
  while (s.step()) out.push_back(read_google_account(s));
  return out;
}

std::optional<GoogleAccountRow> SqliteServerStorage::google_account(std::string_view user_id, std::int64_t id) {
  Reader reader(*this);
  auto s = reader->prepare(std::string(kAccountColumns) + "WHERE user_id = ?1 AND id = ?2");
  s.bind(1, user_id).bind(2, id);
  if (!s.step()) return std::nullopt;
  return read_google_account(s);
}

void SqliteServerStorage::set_google_access_token(std::string_view user_id, std::int64_t id,
                                                  std::string_view sealed_access_token, std::int64_t expires_at_ms) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare(
      "UPDATE google_accounts SET sealed_access_token = ?3, access_expires_at = ?4 WHERE user_id = ?1 AND id = ?2");
  // Matching on user_id as well means another user's account id changes nothing; no result says
  // whether a row matched.
  s.bind(1, user_id).bind(2, id).bind_blob(3, sealed_access_token).bind(4, expires_at_ms);
  s.step();
}

bool SqliteServerStorage::delete_google_account(std::string_view user_id, std::int64_t id) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  // Cascades to calendars and their events (foreign_keys is on).
  auto s = writer_->prepare("DELETE FROM google_accounts WHERE user_id = ?1 AND id = ?2");
  s.bind(1, user_id).bind(2, id);
  s.step();
  // changes() is read before commit, while it still counts the rows of this DELETE: 1 for a
  // deleted account, 0 when this user has no account with that id.
  const bool deleted = writer_->changes() == 1;
  tx.commit();
  return deleted;
}

void SqliteServerStorage::replace_google_calendars(std::string_view user_id, std::int64_t account_id,
                                                   const std::vector<GoogleCalendarRow>& listed) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  // Checks that the account belongs to this user; when it does not, returning drops the
  // transaction guard, which rolls back, and nothing is changed.
  auto owner = writer_->prepare("SELECT 1 FROM google_accounts WHERE user_id = ?1 AND id = ?2");
  owner.bind(1, user_id).bind(2, account_id);
  if (!owner.step()) return;
  owner.reset();
  auto kept = writer_->prepare("SELECT id, google_id FROM google_calendars WHERE account_id = ?1");
  kept.bind(1, account_id);
  std::unordered_set<std::string> listed_ids;
  for (const auto& c : listed) listed_ids.insert(c.google_id);
  std::vector<std::int64_t> gone;
  while (kept.step()) {
    // Collects the stored calendars whose google_id is absent from the new list. Example: stored B
    // and C with listed A and B leaves C to be deleted, B to be updated and A to be inserted.
    if (listed_ids.count(kept.column_text(1)) == 0) gone.push_back(kept.column_int(0));
  }
  kept.reset();
  auto remove = writer_->prepare("DELETE FROM google_calendars WHERE id = ?1");
  for (const std::int64_t id : gone) {
    remove.bind(1, id);
    remove.step();
    remove.reset();
  }
  // On a conflict the update sets neither selected nor the id, so a kept calendar keeps both.
  // COALESCE keeps a stored colour and takes the listed one only when the stored one is NULL.
  auto upsert = writer_->prepare(
      "INSERT INTO google_calendars (user_id, account_id, google_id, summary, selected, writable, color, position) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (account_id, google_id) DO UPDATE SET "
      "summary = excluded.summary, writable = excluded.writable, position = excluded.position, "
      "color = COALESCE(google_calendars.color, excluded.color)");
  // position counts from 0 in list order and is what google_calendars sorts by. In the example
  // above, A gets 0 and B gets 1.
  std::int64_t position = 0;
  for (const auto& c : listed) {
    upsert.bind(1, user_id).bind(2, account_id).bind(3, c.google_id).bind(4, c.summary);
    upsert.bind(5, flag(c.selected)).bind(6, flag(c.writable)).bind_optional(7, c.color).bind(8, position++);
    upsert.step();
    upsert.reset();
  }
  tx.commit();
}

std::vector<GoogleCalendarRow> SqliteServerStorage::google_calendars(std::string_view user_id) {
  Reader reader(*this);
  auto s = reader->prepare(std::string(kCalendarColumns) + "WHERE user_id = ?1 ORDER BY account_id, position");
  s.bind(1, user_id);
  std::vector<GoogleCalendarRow> out;
  while (s.step()) out.push_back(read_calendar(s));
  return out;
}

std::optional<GoogleCalendarRow> SqliteServerStorage::update_google_calendar(std::string_view user_id,
                                                                             std::int64_t id,
                                                                             std::optional<bool> selected,
                                                                             std::optional<std::string> color) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto s = writer_->prepare(
      "UPDATE google_calendars SET selected = COALESCE(?3, selected), color = COALESCE(?4, color) "
      "WHERE user_id = ?1 AND id = ?2");
  // When selected is not given, parameter 3 stays unbound, and an unbound parameter is NULL, so
  // COALESCE leaves the stored value. Colour works the same way through bind_optional.
  s.bind(1, user_id).bind(2, id).bind_optional(4, color);
  if (selected) s.bind(3, flag(*selected));
  s.step();
  auto find = writer_->prepare(std::string(kCalendarColumns) + "WHERE user_id = ?1 AND id = ?2");
  find.bind(1, user_id).bind(2, id);
  // No row means this user has no such calendar. The UPDATE then matched nothing, and the
  // transaction guard rolls back on return.
  if (!find.step()) return std::nullopt;
  GoogleCalendarRow row = read_calendar(find);
  find.reset();
  tx.commit();
  return row;
}

std::vector<GoogleEventRow> SqliteServerStorage::replace_google_events(std::string_view user_id,
                                                                       std::int64_t calendar_id,
                                                                       std::string_view time_min,
                                                                       std::string_view time_max,
                                                                       const std::vector<GoogleEventRow>& listed) {
  std::lock_guard lock(write_mutex_);
  SqliteTransaction tx(*writer_);
  auto owner = writer_->prepare("SELECT 1 FROM google_calendars WHERE user_id = ?1 AND id = ?2");
  owner.bind(1, user_id).bind(2, calendar_id);
  if (!owner.step()) return {};
  owner.reset();
  std::unordered_set<std::string> listed_ids;
  for (const auto& e : listed) listed_ids.insert(e.google_id);
  // Two intervals overlap when each starts before the other ends. The timestamps are compared as
  // text, so the range test relies on their string order. Example: an event 09:00–11:00 overlaps
  // [10:00, 12:00), but an event that ends exactly at 10:00 does not.
  auto in_range = writer_->prepare(
      "SELECT id, google_id FROM google_events WHERE calendar_id = ?1 AND start_at < ?3 AND end_at > ?2");
  in_range.bind(1, calendar_id).bind(2, time_min).bind(3, time_max);
  std::vector<std::int64_t> gone;
  while (in_range.step()) {
    // Only unlisted events inside the range are deleted, so an event of the same calendar outside
    // [time_min, time_max) stays even when it is not listed.
    if (listed_ids.count(in_range.column_text(1)) == 0) gone.push_back(in_range.column_int(0));
  }
  in_range.reset();
  auto remove = writer_->prepare("DELETE FROM google_events WHERE id = ?1");
  for (const std::int64_t id : gone) {
    remove.bind(1, id);
    remove.step();
    remove.reset();
  }
  auto upsert = writer_->prepare(
      "INSERT INTO google_events (user_id, calendar_id, google_id, title, description, location, start_at, end_at, "
      "all_day, writable, html_link, conference_url, color_override) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "ON CONFLICT (calendar_id, google_id) DO UPDATE SET title = excluded.title, "
      "description = excluded.description, location = excluded.location, start_at = excluded.start_at, "
      "end_at = excluded.end_at, all_day = excluded.all_day, writable = excluded.writable, "
      "html_link = excluded.html_link, conference_url = excluded.conference_url, "
      "color_override = COALESCE(google_events.color_override, excluded.color_override) "
      "RETURNING id, color_override");
  std::vector<GoogleEventRow> out;
  // Each row is taken by value, so its id, calendar and colour can be filled in from the database
  // before it is added to the result.
  for (GoogleEventRow e : listed) {
    upsert.bind(1, user_id).bind(2, calendar_id).bind(3, e.google_id).bind(4, e.title).bind(5, e.description);
    upsert.bind(6, e.location).bind(7, e.start).bind(8, e.end).bind(9, flag(e.all_day)).bind(10, flag(e.writable));
    upsert.bind(11, e.html_link).bind(12, e.conference_url).bind_optional(13, e.color_override);
    if (!upsert.step()) throw SqliteError("event vanished after insert");
    e.id = upsert.column_int(0);
    e.calendar_id = calendar_id;
    e.color_override = upsert.column_optional_text(1);
    // Steps past the RETURNING row so this upsert finishes before reset runs it again for the next
    // event.
    upsert.step();
    upsert.reset();
    out.push_back(std::move(e));
  }
  tx.commit();
  return out;
}

std::vector<GoogleEventRow> SqliteServerStorage::google_events(std::string_view user_id,
                                                               const std::vector<std::int64_t>& calendar_ids,
                                                               std::string_view time_min, std::string_view time_max) {
  Reader reader(*this);
  // One statement is rerun for each calendar id, and each run returns that calendar's events in
  // order of start. An empty id list returns no events.
  auto s = reader->prepare(std::string(kEventColumns) +
                           "WHERE user_id = ?1 AND calendar_id = ?2 AND start_at < ?4 AND end_at > ?3 "
                           "ORDER BY start_at, id");
  std::vector<GoogleEventRow> out;
  for (const std::int64_t calendar : calendar_ids) {
    s.bind(1, user_id).bind(2, calendar).bind(3, time_min).bind(4, time_max);
    while (s.step()) out.push_back(read_event(s));
    s.reset();
  }
  // Merges the per-calendar results by start. The sort is stable, so events with equal starts keep
  // the order of calendar_ids and then of id.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

std::optional<GoogleEventRow> SqliteServerStorage::google_event(std::string_view user_id, std::int64_t id) {
  Reader reader(*this);
  auto s = reader->prepare(std::string(kEventColumns) + "WHERE user_id = ?1 AND id = ?2");
  s.bind(1, user_id).bind(2, id);
  if (!s.step()) return std::nullopt;
  return read_event(s);
}

bool SqliteServerStorage::save_google_event(std::string_view user_id, const GoogleEventRow& e) {
  std::lock_guard lock(write_mutex_);
  // Neither calendar_id nor color_override is in the SET list, so saving a row never moves the
  // event or drops its colour override.
  auto s = writer_->prepare(
      "UPDATE google_events SET google_id = ?3, title = ?4, description = ?5, location = ?6, start_at = ?7, "
      "end_at = ?8, all_day = ?9, writable = ?10, html_link = ?11, conference_url = ?12 "
      "WHERE user_id = ?1 AND id = ?2");
  s.bind(1, user_id).bind(2, e.id).bind(3, e.google_id).bind(4, e.title).bind(5, e.description);
  s.bind(6, e.location).bind(7, e.start).bind(8, e.end).bind(9, flag(e.all_day)).bind(10, flag(e.writable));
  s.bind(11, e.html_link).bind(12, e.conference_url);
  s.step();
  // Runs as a single statement without an explicit transaction. The count is 0 when this user has
  // no event with that id.
  return writer_->changes() == 1;
}

bool SqliteServerStorage::set_google_event_color(std::string_view user_id, std::int64_t id, std::string_view color) {
  std::lock_guard lock(write_mutex_);
  // The colour is stored as given and is not checked here.
  auto s = writer_->prepare("UPDATE google_events SET color_override = ?3 WHERE user_id = ?1 AND id = ?2");
  s.bind(1, user_id).bind(2, id).bind(3, color);
  s.step();
  return writer_->changes() == 1;
}

bool SqliteServerStorage::delete_google_event(std::string_view user_id, std::int64_t id) {
  std::lock_guard lock(write_mutex_);
  auto s = writer_->prepare("DELETE FROM google_events WHERE user_id = ?1 AND id = ?2");
  s.bind(1, user_id).bind(2, id);
  s.step();
  // Only the event row is deleted; the result is true when this user had that event.
  return writer_->changes() == 1;
}

}  // namespace wendrix::server
