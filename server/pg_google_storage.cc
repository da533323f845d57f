// PgServerStorage: the connected calendars (accounts, calendars, events, pending
// authorisations). Replacing an account's calendars or a calendar's events locks the
// owning row first, so servers replacing the same list at once take turns.
#include <algorithm>
#include <unordered_set>

#include "server/pg_server_storage.h"

namespace wendrix::server {
namespace {

// These select lists fix the column positions that read_google_account, read_calendar and
// read_event index by, so a column added or moved here must be matched there.
constexpr const char* kAccountColumns =
    "SELECT id, user_id, provider, email, sealed_refresh_token, sealed_access_token, access_expires_at "
    "FROM google_accounts ";
constexpr const char* kCalendarColumns =
    "SELECT id, account_id, google_id, summary, selected, writable, color FROM google_calendars ";
constexpr const char* kEventColumns =
    "SELECT id, calendar_id, google_id, title, description, location, start_at, end_at, all_day, writable, "
    "html_link, conference_url, color_override FROM google_events ";

GoogleAccountRow read_google_account(const PgResult& r, int i) {
  return GoogleAccountRow{r.int64(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3),
                          r.text(i, 4),  r.text(i, 5), r.int64(i, 6)};
}

GoogleCalendarRow read_calendar(const PgResult& r, int i) {
  return GoogleCalendarRow{r.int64(i, 0),   r.int64(i, 1),   r.text(i, 2),         r.text(i, 3),
                           r.boolean(i, 4), r.boolean(i, 5), r.optional_text(i, 6)};
}

// Null text columns read as empty strings; only color_override keeps null apart.
GoogleEventRow read_event(const PgResult& r, int i) {
  GoogleEventRow e;
  e.id = r.int64(i, 0);
  e.calendar_id = r.int64(i, 1);
  e.google_id = r.text(i, 2);
  e.title = r.text(i, 3);
  e.description = r.text(i, 4);
  e.location = r.text(i, 5);
  e.start = r.text(i, 6);
  e.end = r.text(i, 7);
  e.all_day = r.boolean(i, 8);
  e.writable = r.boolean(i, 9);
  e.html_link = r.text(i, 10);
  e.conference_url = r.text(i, 11);
  e.color_override = r.optional_text(i, 12);
  return e;
}

// An event's stored fields from google_id to conference_url, in column order.
PgParams& event_fields(PgParams& params, const GoogleEventRow& e) {
  // Ten parameters; callers first add user_id and one int64, so these fill $3 to $12 in both the
  // insert and the update below, and the insert appends color_override as $13.
  return params.bytes(e.google_id)
      .bytes(e.title)
      .bytes(e.description)
      .bytes(e.location)
      .bytes(e.start)
      .bytes(e.end)
      .boolean(e.all_day)
      .boolean(e.writable)
      .bytes(e.html_link)
      .bytes(e.conference_url);
}

}  // namespace

void PgServerStorage::insert_google_state(std::string_view state_hash, std::string_view user_id,
                                          std::int64_t expires_at_ms, std::int64_t now_ms) {
  auto c = pool_.acquire();
  // Expired states are purged on every insert; one expiring exactly at now_ms already counts as
  // expired.
  c->exec("DELETE FROM google_states WHERE expires_at <= $1", PgParams().int64(now_ms));
  c->exec("INSERT INTO google_states (state_hash, user_id, expires_at) VALUES ($1, $2, $3)",
          PgParams().bytes(state_hash).text(user_id).int64(expires_at_ms));
}

std::optional<std::string> PgServerStorage::consume_google_state(std::string_view state_hash, std::int64_t now_ms) {
  auto c = pool_.acquire();
  // DELETE with RETURNING reads and removes in one statement, so two requests presenting the same
  // state cannot both receive the user id; an expired state is removed as well and yields nothing.
  const PgResult r = c->exec("DELETE FROM google_states WHERE state_hash = $1 RETURNING user_id, expires_at",
                             PgParams().bytes(state_hash));
  // The same rule as the purge: expires_at equal to now_ms is too late.
  if (r.rows() == 0 || r.int64(0, 1) <= now_ms) return std::nullopt;
  return r.text(0, 0);
}

GoogleAccountRow PgServerStorage::save_google_account(const GoogleAccountRow& a) {
  auto c = pool_.acquire();
  // Upsert on (user_id, provider, email): reconnecting the same account keeps its row and id. An
  // empty new refresh token keeps the stored one, while the access token and its expiry are always
  // replaced; RETURNING gives the stored row, which may hold the older refresh token.
  const PgResult r = c->exec(
      "INSERT INTO google_accounts (user_id, provider, email, sealed_refresh_token, sealed_access_token, "
      "access_expires_at) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (user_id, provider, email) DO UPDATE SET "
      "sealed_refresh_token = CASE WHEN octet_length(excluded.sealed_refresh_token) > 0 "
      "THEN excluded.sealed_refresh_token ELSE google_accounts.sealed_refresh_token END, "
      "sealed_access_token = excluded.sealed_access_token, access_expires_at = excluded.access_expires_at "
      "RETURNING id, user_id, provider, email, sealed_refresh_token, sealed_access_token, access_expires_at",
      PgParams()
          .text(a.user_id)
          .text(a.provider)
          .bytes(a.email)
          .bytes(a.sealed_refresh_token)
          .bytes(a.sealed_access_token)
          .int64(a.access_expires_at_ms));
  // An upsert with RETURNING yields one row in either branch; an empty result is reported rather
  // than read out of range.
  if (r.rows() == 0) throw PgError("PostgreSQL: account vanished after insert");
  return read_google_account(r, 0);
}

std::vector<GoogleAccountRow> PgServerStorage::google_accounts(std::string_view user_id) {
  auto c = pool_.acquire();
  // Ordered by id so repeated calls list accounts in the same order.
  const PgResult r = c->exec(std::string(kAccountColumns) + "WHERE user_id = $1 ORDER BY id", PgParams().text(user_id));
  std::vector<GoogleAccountRow> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_google_account(r, i));
  return out;
}

std::optional<GoogleAccountRow> PgServerStorage::google_account(std::string_view user_id, std::int64_t id) {
  auto c = pool_.acquire();
  // Because it matches on user_id too, an id owned by another user gives nullopt, like an unknown
  // id.
  const PgResult r = c->exec(std::string(kAccountColumns) + "WHERE user_id = $1 AND id = $2",
                             PgParams().text(user_id).int64(id));
  if (r.rows() == 0) return std::nullopt;
  return read_google_account(r, 0);
}

void PgServerStorage::set_google_access_token(std::string_view user_id, std::int64_t id,
                                              std::string_view sealed_access_token, std::int64_t expires_at_ms) {
  auto c = pool_.acquire();
  // No row count is checked: an id that is not this user's updates nothing and reports nothing.
  c->exec("UPDATE google_accounts SET sealed_access_token = $3, access_expires_at = $4 WHERE user_id = $1 AND id = $2",
          PgParams().text(user_id).int64(id).bytes(sealed_access_token).int64(expires_at_ms));
}

bool PgServerStorage::delete_google_account(std::string_view user_id, std::int64_t id) {
  auto c = pool_.acquire();
  // True only when exactly one row went.
  return c->exec("DELETE FROM google_accounts WHERE user_id = $1 AND id = $2", PgParams().text(user_id).int64(id))
             .affected() == 1;
}

void PgServerStorage::replace_google_calendars(std::string_view user_id, std::int64_t account_id,
                                               const std::vector<GoogleCalendarRow>& listed) {
  auto c = pool_.acquire();
  // Any return or throw before commit rolls back, including the early return when the account is
  // not found.
  PgTransaction tx(*c);
  // FOR UPDATE both checks that the account is this user's and holds its row lock until the
  // transaction ends, so a second replacement for the same account waits here.
  const PgResult owner = c->exec("SELECT 1 FROM google_accounts WHERE user_id = $1 AND id = $2 FOR UPDATE",
                                 PgParams().text(user_id).int64(account_id));
  if (owner.rows() == 0) return;
  std::unordered_set<std::string> listed_ids;
  for (const auto& cal : listed) listed_ids.insert(cal.google_id);
  // Only calendars missing from the listing are deleted; listed ones are upserted below, so a
  // calendar that stays keeps its id.
  const PgResult kept =
      c->exec("SELECT id, google_id FROM google_calendars WHERE account_id = $1", PgParams().int64(account_id));
  for (int i = 0; i < kept.rows(); ++i) {
    if (listed_ids.count(kept.text(i, 1)) == 0) {
      c->exec("DELETE FROM google_calendars WHERE id = $1", PgParams().int64(kept.int64(i, 0)));
    }
  }
  std::int64_t position = 0;
  for (const auto& cal : listed) {
    // On conflict, selected is left out of the update, so the user's choice survives and the
    // listed value applies only to new calendars; a stored color wins over the listed one;
    // position follows listing order, with the third listed getting 2.
    c->exec(
        "INSERT INTO google_calendars (user_id, account_id, google_id, summary, selected, writable, color, position) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (account_id, google_id) DO UPDATE SET "
        "summary = excluded.summary, writable = excluded.writable, position = excluded.position, "
        "color = COALESCE(google_calendars.color, excluded.color)",
        PgParams()
            .text(user_id)
            .int64(account_id)
            .bytes(cal.google_id)
            .bytes(cal.summary)
            .boolean(cal.selected)
            .boolean(cal.writable)
            .optional_bytes(cal.color)
            .int64(position++));
  }
  tx.commit();
}

std::vector<GoogleCalendarRow> PgServerStorage::google_calendars(std::string_view user_id) {
  auto c = pool_.acquire();
  const PgResult r = c->exec(std::string(kCalendarColumns) + "WHERE user_id = $1 ORDER BY account_id, position",
                             PgParams().text(user_id));
  std::vector<GoogleCalendarRow> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_calendar(r, i));
  return out;
}

std::optional<GoogleCalendarRow> PgServerStorage::update_google_calendar(std::string_view user_id, std::int64_t id,
                                                                         std::optional<bool> selected,
                                                                         std::optional<std::string> color) {
  auto c = pool_.acquire();
  // $3 says whether selected was given, since false in $4 alone could not tell absent from false;
  // a null color keeps the stored one through COALESCE. With selected absent and a color given,
  // only color changes. No matching row gives nullopt.
  const PgResult r = c->exec(
      "UPDATE google_calendars SET selected = CASE WHEN $3 THEN $4 ELSE selected END, "
      "color = COALESCE($5, color) WHERE user_id = $1 AND id = $2 "
      "RETURNING id, account_id, google_id, summary, selected, writable, color",
      PgParams()
          .text(user_id)
          .int64(id)
          .boolean(selected.has_value())
          .boolean(selected.value_or(false))
          .optional_bytes(color));
  if (r.rows() == 0) return std::nullopt;
  return read_calendar(r, 0);
}

std::vector<GoogleEventRow> PgServerStorage::replace_google_events(std::string_view user_id, std::int64_t calendar_id,
                                                                   std::string_view time_min,
                                                                   std::string_view time_max,
                                                                   const std::vector<GoogleEventRow>& listed) {
  auto c = pool_.acquire();
  PgTransaction tx(*c);
  // Same pattern as the calendar list: an ownership check and a row lock on the calendar, so
  // replacements for one calendar take turns.
  const PgResult owner = c->exec("SELECT 1 FROM google_calendars WHERE user_id = $1 AND id = $2 FOR UPDATE",
                                 PgParams().text(user_id).int64(calendar_id));
  if (owner.rows() == 0) return {};
  std::unordered_set<std::string> listed_ids;
  for (const auto& e : listed) listed_ids.insert(e.google_id);
  // Selects events overlapping the window: starting before time_max and ending after time_min. The
  // bounds are sent as bytea and compared by bytes, so they must share one sortable text form with
  // start_at and end_at. Events outside the window are never deleted here, listed or not.
  const PgResult in_range = c->exec(
      "SELECT id, google_id FROM google_events WHERE calendar_id = $1 AND start_at < $3 AND end_at > $2",
      PgParams().int64(calendar_id).bytes(time_min).bytes(time_max));
  for (int i = 0; i < in_range.rows(); ++i) {
    if (listed_ids.count(in_range.text(i, 1)) == 0) {
      c->exec("DELETE FROM google_events WHERE id = $1", PgParams().int64(in_range.int64(i, 0)));
    }
  }
  std::vector<GoogleEventRow> out;
  // Copied by value so id, calendar_id and color_override can be filled from the database before
  // the event is returned.
  for (GoogleEventRow e : listed) {
    // On conflict a stored color_override wins, so a colour the user set survives a refresh; the
    // other fields take the listed values.
    const PgResult r = c->exec(
        "INSERT INTO google_events (user_id, calendar_id, google_id, title, description, location, start_at, end_at, "
        "all_day, writable, html_link, conference_url, color_override) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
        "ON CONFLICT (calendar_id, google_id) DO UPDATE SET title = excluded.title, "
        "description = excluded.description, location = excluded.location, start_at = excluded.start_at, "
        "end_at = excluded.end_at, all_day = excluded.all_day, writable = excluded.writable, "
        "html_link = excluded.html_link, conference_url = excluded.conference_url, "
        "color_override = COALESCE(google_events.color_override, excluded.color_override) "
        "RETURNING id, color_override",
        event_fields(PgParams().text(user_id).int64(calendar_id), e).optional_bytes(e.color_override));
    if (r.rows() == 0) throw PgError("PostgreSQL: event vanished after insert");
    e.id = r.int64(0, 0);
    e.calendar_id = calendar_id;
    e.color_override = r.optional_text(0, 1);
    out.push_back(std::move(e));
  }
  // Reached only after commit; an unknown or foreign calendar gives an empty vector and changes
  // nothing.
  tx.commit();
  return out;
}

std::vector<GoogleEventRow> PgServerStorage::google_events(std::string_view user_id,
                                                           const std::vector<std::int64_t>& calendar_ids,
                                                           std::string_view time_min, std::string_view time_max) {
  auto c = pool_.acquire();
  // The id list goes as an int8[] parameter, hence the cast; an empty list matches no event. Ties
  // on start_at are broken by id so the order is stable.
  const PgResult r = c->exec(std::string(kEventColumns) +
                                 "WHERE user_id = $1 AND calendar_id = ANY($2::int8[]) AND start_at < $4 "
                                 "AND end_at > $3 ORDER BY start_at, id",
                             PgParams().text(user_id).int64_array(calendar_ids).bytes(time_min).bytes(time_max));
  std::vector<GoogleEventRow> out;
  for (int i = 0; i < r.rows(); ++i) out.push_back(read_event(r, i));
  return out;
}

std::optional<GoogleEventRow> PgServerStorage::google_event(std::string_view user_id, std::int64_t id) {
  auto c = pool_.acquire();
  const PgResult r =
      c->exec(std::string(kEventColumns) + "WHERE user_id = $1 AND id = $2", PgParams().text(user_id).int64(id));
  if (r.rows() == 0) return std::nullopt;
  return read_event(r, 0);
}

bool PgServerStorage::save_google_event(std::string_view user_id, const GoogleEventRow& e) {
  auto c = pool_.acquire();
  // color_override and calendar_id are not in the SET list, so saving an event keeps its colour
  // and calendar; the result is true only when exactly one row matched.
  return c->exec(
              "UPDATE google_events SET google_id = $3, title = $4, description = $5, location = $6, start_at = $7, "
              "end_at = $8, all_day = $9, writable = $10, html_link = $11, conference_url = $12 "
              "WHERE user_id = $1 AND id = $2",
              event_fields(PgParams().text(user_id).int64(e.id), e))
             .affected() == 1;
}

bool PgServerStorage::set_google_event_color(std::string_view user_id, std::int64_t id, std::string_view color) {
  auto c = pool_.acquire();
  // Sets the colour outright, unlike the COALESCE in the upserts, which only fills it when none is
  // stored.
  return c->exec("UPDATE google_events SET color_override = $3 WHERE user_id = $1 AND id = $2",
                 PgParams().text(user_id).int64(id).bytes(color))
             .affected() == 1;
}

bool PgServerStorage::delete_google_event(std::string_view user_id, std::int64_t id) {
  auto c = pool_.acquire();
  // Exactly one row must go for true; an id owned by another user deletes nothing.
  return c->exec("DELETE FROM google_events WHERE user_id = $1 AND id = $2", PgParams().text(user_id).int64(id))
             .affected() == 1;
}

}  // namespace wendrix::server
