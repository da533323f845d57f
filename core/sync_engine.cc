// The sync engine of the workspace store: one push of every dirty row, then
// one pull of the server's changes since the stored cursor, single flight.
// Rows are moved sealed; the engine never opens a payload.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <asio/redirect_error.hpp>

#include <cctype>
#include <cstring>
#include <set>

#include "core/workspace_store.h"

namespace wendrix {
namespace {

constexpr const char* kCursorMeta = "syncCursor";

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

void WorkspaceStore::set_sync_state(const std::string& state) {
  if (sync_state_ == state) return;
  sync_state_ = state;
  changed("syncState");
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
  bool failed = false;
  try {
    co_await run_sync(*session_);
    reload_local();
  } catch (const std::exception&) {
    failed = true;
  }
  set_sync_state(failed ? "error" : "idle");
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
  co_await push(token);
  co_await pull(token);
}

asio::awaitable<void> WorkspaceStore::push(const std::string& token) {
  const auto dirty = db_.dirty_records();
  if (dirty.empty()) co_return;
  nlohmann::ordered_json body;
  body["records"] = nlohmann::ordered_json::array();
  for (const auto& r : dirty) body["records"].push_back(wire_from_row(r));
  std::string path = "/api/sync/";
  const auto answer = co_await services_.api->api_request(std::move(path), ApiOptions::with_body("POST", body.dump()), token);
  if (!answer.contains("accepted") || !answer["accepted"].is_array()) malformed("no 'accepted' list");
  std::set<std::string> accepted;
  for (const auto& a : answer["accepted"]) {
    if (!a.is_object() || !is_text(a, "kind") || !is_text(a, "id")) malformed("an accepted entry has no kind or id");
    accepted.insert(a["kind"].get<std::string>() + ":" + a["id"].get<std::string>());
  }
  // A row written again while the push was under way keeps its dirty mark.
  LocalDatabase::Transaction tx(db_);
  for (const auto& pushed : dirty) {
    if (!accepted.count(pushed.pk)) continue;
    const auto now = db_.get_record(pushed.pk);
    if (now && now->revision == pushed.revision) db_.set_record_dirty(pushed.pk, 0);
  }
  tx.commit();
}

asio::awaitable<void> WorkspaceStore::pull(const std::string& token) {
  std::string path = "/api/sync/";
  if (const auto stored = db_.get_meta(kCursorMeta)) {
    const auto cursor = nlohmann::json::parse(*stored, nullptr, false);
    const std::string text = cursor.is_string() ? cursor.get<std::string>() : *stored;
    path += "?since=" + encode_query_component(text);
  }
  const auto answer = co_await services_.api->api_request(path, ApiOptions::get(), token);
  if (!answer.contains("records") || !answer["records"].is_array()) malformed("no 'records' list");
  if (!answer.contains("cursor") || answer["cursor"].is_null()) malformed("no 'cursor'");
  std::vector<Record> received;
  received.reserve(answer["records"].size());
  for (const auto& w : answer["records"]) received.push_back(row_from_wire(w));

  // All applicable rows and the new cursor, or none of them.
  LocalDatabase::Transaction tx(db_);
  for (const auto& incoming : received) {
    const auto local = db_.get_record(incoming.pk);
    if (!local || (local->dirty == 0 && local->client_updated_at <= incoming.client_updated_at)) {
      db_.put_record(incoming);
    }
  }
  db_.put_meta(kCursorMeta, answer["cursor"].dump());
  tx.commit();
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
