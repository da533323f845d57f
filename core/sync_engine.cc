// The sync engine of the workspace store: a push of every dirty row in bounded
// batches, then a pull of the server's changes since the stored cursor, page by
// page; single flight. Rows are moved sealed; the engine opens no payload except
// those of starter records (starter_records.cc).
//
// The cursor belongs to one account: "syncAccount" names it. A sync for another
// account (or without a cursor) is that account's first on this device: it pulls
// everything before it pushes, so that starter records can give way to a
// workspace the account already holds.
//
// A record the server refuses on its own is set aside in "syncRefused" (pk ->
// revision and reason) and not sent again until it is written again; it never
// holds up the others.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <asio/redirect_error.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "core/digest.h"
#include "core/sync_limits.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {

constexpr const char* kCursorMeta = "syncCursor";
constexpr const char* kCursorAccountMeta = "syncAccount";
constexpr const char* kRefusedMeta = "syncRefused";
// A page's rows are applied one by one (each a list update and one event to
// the pages) up to this many; beyond, one full load is cheaper.
constexpr std::size_t kMostPulledRowsAppliedOneByOne = 500;

// Percent-encodes text as a URL query component (what encodeURIComponent keeps is kept).
std::string encode_query_component(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

[[noreturn]] void malformed(const std::string& what) {
  throw std::runtime_error("The server's sync answer is malformed: " + what);
}

bool is_text(const nlohmann::json& obj, const char* key) { return obj.contains(key) && obj[key].is_string(); }

// A received wire record as a local row; throws for a record missing fields.
Record row_from_wire(const nlohmann::json& w) {
  if (!w.is_object()) malformed("a record is not an object");
  for (const char* key : {"id", "kind", "ciphertext", "nonce", "revision", "updated_at"}) {
    if (!is_text(w, key)) malformed(std::string("a record has no text '") + key + "'");
  }
  if (!w.contains("deleted") || !w["deleted"].is_boolean()) malformed("a record has no boolean 'deleted'");
  if (w.contains("parent_id") && !w["parent_id"].is_null() && !w["parent_id"].is_string()) {
    malformed("a record's 'parent_id' is not text");
  }
  Record r;
  r.id = w["id"].get<std::string>();
  r.kind = w["kind"].get<std::string>();
  if (r.id.empty() || r.kind.empty()) malformed("a record has an empty id or kind");
  r.pk = r.kind + ":" + r.id;
  if (w.contains("parent_id") && w["parent_id"].is_string()) r.parent_id = w["parent_id"].get<std::string>();
  r.ciphertext = w["ciphertext"].get<std::string>();
  r.nonce = w["nonce"].get<std::string>();
  r.revision = w["revision"].get<std::string>();
  r.client_updated_at = w["updated_at"].get<std::string>();
  if (w.contains("server_updated_at") && !w["server_updated_at"].is_null()) {
    const auto& s = w["server_updated_at"];
    r.server_updated_at = s.is_string() ? s.get<std::string>() : s.dump();
  }
  r.deleted = w["deleted"].get<bool>();
  r.dirty = 0;
  return r;
}

// The account a session signs in to: its user id, or, lacking one, the sign-in itself.
std::string account_of(const nlohmann::json& session) {
  if (session.contains("user") && session["user"].is_object() && session["user"].contains("id")) {
    const auto& id = session["user"]["id"];
    if (id.is_string() && !id.get<std::string>().empty()) return id.get<std::string>();
    if (id.is_number()) return id.dump();
  }
  return "token:" + sha256_hex(session.value("token", std::string()));
}

// A cursor as sent in the query: text as is, any other JSON value as its JSON text.
std::string cursor_query_text(const nlohmann::json& cursor) {
  return cursor.is_string() ? cursor.get<std::string>() : cursor.dump();
}

struct Refusal {
  std::string kind;
  std::string id;
  std::string revision;
  std::string reason;
};

std::map<std::string, Refusal> read_refusals(LocalDatabase& db) {
  std::map<std::string, Refusal> out;
  const auto stored = db.get_meta(kRefusedMeta);
  if (!stored) return out;
  const auto parsed = nlohmann::json::parse(*stored, nullptr, false);
  if (!parsed.is_object()) return out;  // unreadable: everything is tried again
  for (const auto& [pk, v] : parsed.items()) {
    if (!v.is_object() || !is_text(v, "kind") || !is_text(v, "id") || !is_text(v, "revision") ||
        !is_text(v, "reason")) {
      continue;  // a damaged entry: that record is simply tried again
    }
    out[pk] = {v["kind"].get<std::string>(), v["id"].get<std::string>(), v["revision"].get<std::string>(),
               v["reason"].get<std::string>()};
  }
  return out;
}

void write_refusals(LocalDatabase& db, const std::map<std::string, Refusal>& refusals) {
  if (refusals.empty()) {
    db.delete_meta(kRefusedMeta);
    return;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [pk, r] : refusals) {
    out[pk] = {{"kind", r.kind}, {"id", r.id}, {"revision", r.revision}, {"reason", r.reason}};
  }
  db.put_meta(kRefusedMeta, out.dump());
}

// The index N of a server detail "records[N].field …", which names one record of the push.
std::optional<std::size_t> refused_record_index(std::string_view detail) {
  constexpr std::string_view kPrefix = "records[";
  if (!detail.starts_with(kPrefix)) return std::nullopt;
  std::size_t i = kPrefix.size();
  std::size_t index = 0;
  const std::size_t digits_start = i;
  while (i < detail.size() && std::isdigit(static_cast<unsigned char>(detail[i])) && i - digits_start < 9) {
    index = index * 10 + static_cast<std::size_t>(detail[i] - '0');
    ++i;
  }
  if (i == digits_start || i >= detail.size() || detail[i] != ']') return std::nullopt;
  return index;
}

// The server's reason without the record's place in the push, which means nothing to the user.
std::string refusal_reason(std::string_view detail) {
  if (refused_record_index(detail)) {
    detail.remove_prefix(detail.find(']') + 1);
    if (detail.starts_with(".")) detail.remove_prefix(1);
  }
  return "The server refused it: " + std::string(detail);
}

std::string too_large_reason(std::size_t ciphertext_chars) {
  const std::size_t tenths = (ciphertext_chars + 99'999) / 100'000;
  return "Too large to sync (" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
         " MB encrypted; the server takes at most " + std::to_string(kServerMaxCiphertextChars / (1024 * 1024)) +
         " MiB per item). It stays on this device; shorten it to sync it.";
}

nlohmann::ordered_json wire_from_row(const Record& r) {
  nlohmann::ordered_json w;
  w["id"] = r.id;
  w["kind"] = r.kind;
  w["parent_id"] = r.parent_id ? nlohmann::ordered_json(*r.parent_id) : nlohmann::ordered_json(nullptr);
  w["ciphertext"] = r.ciphertext;
  w["nonce"] = r.nonce;
  w["revision"] = r.revision;
  w["updated_at"] = r.client_updated_at;
  w["deleted"] = r.deleted;
  return w;
}

}  // namespace

// One sync in flight; later callers wait on `done` and share its outcome.
struct WorkspaceStore::SyncFlight {
  explicit SyncFlight(const asio::any_io_executor& ex) : done(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer done;
  bool finished = false;
  std::exception_ptr error;
};

// Rows of one push with their wire JSON text.
struct WorkspaceStore::PushBatch {
  std::vector<Record> rows;
  std::vector<std::string> texts;
  std::size_t bytes = 0;

  void add(Record row, std::string text) {
    bytes += text.size() + 1;
    rows.push_back(std::move(row));
    texts.push_back(std::move(text));
  }
  void erase(std::size_t i) {
    bytes -= texts[i].size() + 1;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
    texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Moves the second half out into a batch of its own.
  PushBatch split() {
    PushBatch second;
    const std::size_t half = rows.size() / 2;
    for (std::size_t i = half; i < rows.size(); ++i) second.add(std::move(rows[i]), std::move(texts[i]));
    rows.resize(half);
    texts.resize(half);
    bytes -= second.bytes;
    return second;
  }
  std::string body() const {
    std::string out;
    out.reserve(bytes + 16);
    out += "{\"records\":[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out += ',';
      out += texts[i];
    }
    out += "]}";
    return out;
  }
};

void WorkspaceStore::set_sync_state(const std::string& state, std::optional<std::string> error) {
  if (state != "error") error.reset();
  if (sync_error_ != error) {
    sync_error_ = std::move(error);
    changed("syncError");
  }
  if (sync_state_ == state) return;
  sync_state_ = state;
  changed("syncState");
}

void WorkspaceStore::load_sync_refused() {
  std::vector<SyncRefusal> now;
  for (auto& [pk, r] : read_refusals(db_)) now.push_back({r.kind, r.id, r.reason});
  const bool same = std::equal(now.begin(), now.end(), sync_refused_.begin(), sync_refused_.end(),
                               [](const SyncRefusal& a, const SyncRefusal& b) {
                                 return a.kind == b.kind && a.id == b.id && a.reason == b.reason;
                               });
  if (same) return;
  sync_refused_ = std::move(now);
  changed("syncRefused");
}

void WorkspaceStore::request_sync() {
  if (!services_.api || !services_.executor) return;
  asio::co_spawn(services_.executor, sync_now(), asio::detached);
}

asio::awaitable<void> WorkspaceStore::sync_now() {
  if (!session_ || !online() || !services_.api) {
    set_sync_state(online() ? "idle" : "offline");
    co_return;
  }
  set_sync_state("syncing");
  std::optional<std::string> failure;
  try {
    co_await run_sync(*session_);
    // The pull has applied its rows; what is left to look at is another
    // process's commits meanwhile and what the push set aside.
    notice_external_changes();
    load_sync_refused();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    try {
      load_sync_refused();  // what the failed sync set aside before it ended
    } catch (const std::exception&) {
    }
    set_sync_state("error", *failure);
  } else {
    set_sync_state("idle");
  }
}

asio::awaitable<void> WorkspaceStore::run_sync(nlohmann::json session) {
  if (auto flight = sync_in_flight_) {
    while (!flight->finished) {
      asio::error_code ec;
      co_await flight->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (flight->error) std::rethrow_exception(flight->error);
    co_return;
  }
  auto flight = std::make_shared<SyncFlight>(services_.executor);
  sync_in_flight_ = flight;
  try {
    co_await run_sync_steps(std::move(session));
  } catch (...) {
    flight->error = std::current_exception();
  }
  flight->finished = true;
  sync_in_flight_.reset();
  flight->done.cancel();
  if (flight->error) std::rethrow_exception(flight->error);
}

asio::awaitable<void> WorkspaceStore::run_sync_steps(nlohmann::json session) {
  if (!online()) co_return;
  const std::string token = session.value("token", std::string());
  const std::string account = account_of(session);
  const auto position_account = db_.get_meta(kCursorAccountMeta);
  const bool first = !db_.get_meta(kCursorMeta) || position_account != nlohmann::json(account).dump();
  if (first) {
    co_await pull(token, account, true);
    // What the push made the server re-issue comes back at once.
    if (co_await push(token)) co_await pull(token, account, false);
  } else {
    co_await push(token);
    co_await pull(token, account, false);
  }
}

asio::awaitable<bool> WorkspaceStore::push(const std::string& token) {
  // The dirty rows are listed first and read one batch at a time, so a large
  // workspace is never held whole in memory.
  const auto refusals = read_refusals(db_);
  bool sent = false;
  PushBatch batch;
  for (const auto& version : db_.dirty_versions()) {
    if (const auto it = refusals.find(version.pk); it != refusals.end() && it->second.revision == version.revision) {
      continue;  // set aside until it is written again
    }
    auto row = db_.get_record(version.pk);
    if (!row || row->dirty != 1) continue;
    if (row->ciphertext.size() > kServerMaxCiphertextChars) {
      set_aside(*row, too_large_reason(row->ciphertext.size()));
      continue;
    }
    std::string text;
    try {
      text = wire_from_row(*row).dump();
    } catch (const nlohmann::json::exception&) {
      set_aside(*row, "Cannot be sent: its stored data is damaged (not valid UTF-8 text).");
      continue;
    }
    if (!batch.rows.empty() &&
        (batch.rows.size() >= kPushBatchRecords || batch.bytes + text.size() > kPushBatchBytes)) {
      co_await push_batch(token, std::move(batch));
      batch = PushBatch();
      sent = true;
    }
    batch.add(std::move(*row), std::move(text));
  }
  if (!batch.rows.empty()) {
    co_await push_batch(token, std::move(batch));
    sent = true;
  }
  co_return sent;
}

asio::awaitable<void> WorkspaceStore::push_batch(const std::string& token, PushBatch batch) {
  while (!batch.rows.empty()) {
    std::string path = "/api/sync/";
    nlohmann::json answer;
    std::optional<ApiError> refused;
    try {
      answer = co_await services_.api->api_request(std::move(path), ApiOptions::with_body("POST", batch.body()), token);
    } catch (const ApiError& e) {
      // 400 names the first bad record ("records[N]…"), 413 a body over the limit;
      // anything else is about the request as a whole.
      if (e.status() != 400 && e.status() != 413) throw;
      refused = e;
    }
    if (!refused) {
      mark_pushed(batch.rows, answer);
      co_return;
    }
    if (refused->status() == 413 && batch.rows.size() > 1) {
      PushBatch second = batch.split();
      co_await push_batch(token, std::move(batch));
      co_await push_batch(token, std::move(second));
      co_return;
    }
    const auto index = refused->status() == 413 ? std::optional<std::size_t>(0) : refused_record_index(refused->what());
    if (!index || *index >= batch.rows.size()) throw *refused;
    set_aside(batch.rows[*index], refusal_reason(refused->what()));
    batch.erase(*index);
  }
}

void WorkspaceStore::mark_pushed(const std::vector<Record>& pushed, const nlohmann::json& answer) {
  if (!answer.contains("accepted") || !answer["accepted"].is_array()) malformed("no 'accepted' list");
  std::set<std::string> accepted;
  for (const auto& a : answer["accepted"]) {
    if (!a.is_object() || !is_text(a, "kind") || !is_text(a, "id")) malformed("an accepted entry has no kind or id");
    accepted.insert(a["kind"].get<std::string>() + ":" + a["id"].get<std::string>());
  }
  // A row written again while the push was under way keeps its dirty mark.
  LocalDatabase::Transaction tx(db_);
  auto refusals = read_refusals(db_);
  bool refusals_changed = false;
  for (const auto& row : pushed) {
    if (!accepted.count(row.pk)) continue;
    const auto now = db_.get_record(row.pk);
    if (now && now->revision == row.revision) db_.set_record_dirty(row.pk, 0);
    refusals_changed |= refusals.erase(row.pk) > 0;
  }
  if (refusals_changed) write_refusals(db_, refusals);
  tx.commit();
}

void WorkspaceStore::set_aside(const Record& row, const std::string& reason) {
  LocalDatabase::Transaction tx(db_);
  const auto now = db_.get_record(row.pk);
  // Written again meanwhile: the new version gets its own try.
  if (!now || now->revision != row.revision || now->dirty != 1) return;
  auto refusals = read_refusals(db_);
  refusals[row.pk] = {row.kind, row.id, row.revision, reason};
  write_refusals(db_, refusals);
  tx.commit();
}

// Where a pull stands between its pages.
struct WorkspaceStore::PullProgress {
  bool first = false;
  bool first_page = true;
  bool holds_workspace = false;
  std::optional<std::string> cursor;  // as sent in the query
  Starters starters;
  std::vector<std::string> dropped;  // ids of starter records taken out
  std::vector<Record> stored;        // rows of the last page whose content this pull changed
};

asio::awaitable<void> WorkspaceStore::pull(const std::string& token, const std::string& account, bool first) {
  PullProgress progress;
  progress.first = first;
  if (first) {
    progress.starters = load_starters();
  } else if (const auto stored = db_.get_meta(kCursorMeta)) {
    const auto parsed = nlohmann::json::parse(*stored, nullptr, false);
    progress.cursor = parsed.is_discarded() ? *stored : cursor_query_text(parsed);
  }
  for (bool more = true; more;) {
    std::string path = "/api/sync/";
    if (progress.cursor) path += "?since=" + encode_query_component(*progress.cursor);
    const auto answer = co_await services_.api->api_request(std::move(path), ApiOptions::get(), token);
    more = apply_pull_page(answer, account, progress);
    // Page by page, so that what a pull cut short stored is shown too. A first
    // pull also settles starters: it is loaded whole at its end.
    if (!first) apply_stored_rows(progress.stored, kMostPulledRowsAppliedOneByOne);
    progress.stored.clear();
  }
  const auto& dropped = progress.dropped;
  if (selected_folder_id_ && std::find(dropped.begin(), dropped.end(), *selected_folder_id_) != dropped.end()) {
    select_folder(std::nullopt);  // the load below selects the first folder left
  }
  if (first) reload_local();
}

bool WorkspaceStore::apply_pull_page(const nlohmann::json& answer, const std::string& account, PullProgress& progress) {
  if (!answer.contains("records") || !answer["records"].is_array()) malformed("no 'records' list");
  if (!answer.contains("cursor") || answer["cursor"].is_null()) malformed("no 'cursor'");
  // Servers without pages send no `has_more`: their answer is complete.
  bool more = false;
  if (answer.contains("has_more") && !answer["has_more"].is_null()) {
    if (!answer["has_more"].is_boolean()) malformed("'has_more' is not true or false");
    more = answer["has_more"].get<bool>();
  }
  std::vector<Record> received;
  received.reserve(answer["records"].size());
  for (const auto& w : answer["records"]) received.push_back(row_from_wire(w));
  const bool first = progress.first;
  if (first && progress.first_page) progress.holds_workspace = !received.empty();
  progress.first_page = false;

  // Each page: all its applicable rows and its cursor, or none of them. The
  // first pull stores its cursor only with the last page, so that one cut
  // short is still a first pull next time.
  LocalDatabase::Transaction tx(db_);
  for (const auto& incoming : received) {
    const auto local = db_.get_record(incoming.pk);
    const bool yields = first && progress.holds_workspace && local && starter_untouched(progress.starters, *local);
    if (yields) progress.starters.from_account.insert(incoming.pk);
    if (!local || yields || (local->dirty == 0 && local->client_updated_at <= incoming.client_updated_at)) {
      db_.put_record(incoming);
      // Our own push comes back with the same sealed content: only its revision is new.
      const bool same_content = local && local->ciphertext == incoming.ciphertext &&
                                local->nonce == incoming.nonce && local->deleted == incoming.deleted &&
                                local->parent_id == incoming.parent_id &&
                                local->client_updated_at == incoming.client_updated_at;
      if (same_content && loaded_revisions_.count(incoming.pk)) {
        loaded_revisions_[incoming.pk] = incoming.revision;
      } else if (!first) {
        progress.stored.push_back(incoming);
      }
    }
  }
  if (!first || !more) {
    db_.put_meta(kCursorMeta, answer["cursor"].dump());
    db_.put_meta(kCursorAccountMeta, nlohmann::json(account).dump());
  }
  if (first && !more) progress.dropped = settle_starters(progress.starters, progress.holds_workspace);
  tx.commit();
  if (more) {
    const std::string next = cursor_query_text(answer["cursor"]);
    if (progress.cursor && next == *progress.cursor) malformed("more records follow but the cursor did not move");
    progress.cursor = next;
  }
  return more;
}

void WorkspaceStore::network_changed(bool now_online) {
  if (now_online) {
    request_sync();
  } else {
    set_sync_state("offline");
  }
}

void WorkspaceStore::sync_tick() {
  if (window_visible_) request_sync();
}

void WorkspaceStore::start_sync_timer(std::chrono::milliseconds interval) {
  if (!services_.executor) return;
  stop_sync_timer();
  sync_timer_ = std::make_shared<asio::steady_timer>(services_.executor);
  asio::co_spawn(services_.executor, sync_timer_loop(sync_timer_, interval), asio::detached);
}

// Ticks until the timer is cancelled (the wait then throws and ends the loop).
asio::awaitable<void> WorkspaceStore::sync_timer_loop(std::shared_ptr<asio::steady_timer> timer,
                                                      std::chrono::milliseconds interval) {
  for (;;) {
    timer->expires_after(interval);
    co_await timer->async_wait(asio::use_awaitable);
    sync_tick();
  }
}

void WorkspaceStore::stop_sync_timer() {
  if (sync_timer_) sync_timer_->cancel();
  sync_timer_.reset();
}

}  // namespace wendrix
