// The sync engine: a push of every dirty row in bounded batches, then a pull
// of the server's changes since the stored cursor, page by page; single
// flight. Rows are moved sealed; the engine opens no payload except those of
// starter records (StarterRecords). It keeps the sync status and the records
// set aside, and runs the triggers: the store's requests, the network's
// reports and the repeating tick, which does nothing while no window is shown.
//
// What memory holds is the workspace's: the engine tells it through Hooks what
// a pull stored, and the workspace's lists stay untouched by the engine.
//
// Thread contract: the store's loop. Never throws from sync_now: failures
// become the status "error" with the reason.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/account_session.h"
#include "core/api_client.h"
#include "core/local_database.h"
#include "core/network_status.h"
#include "core/starter_records.h"
#include "core/timers.h"

namespace wendrix {

// A record the server refused on its own: set aside, with the reason, until it changes.
struct SyncRefusal {
  std::string kind;
  std::string id;
  std::string reason;
};

class SyncEngine {
 public:
  struct Hooks {
    // "syncState", "syncError" or "syncRefused" changed.
    std::function<void(std::string_view member)> changed;
    // A page of a pull (not an account's first) stored `rows`, whose content
    // changed: memory follows them one by one, or loads everything when there
    // are more than `most_one_by_one`.
    std::function<void(const std::vector<Record>& rows, std::size_t most_one_by_one)> pulled;
    // An account's first pull ended, having taken out the starter records
    // `dropped` (ids): memory is loaded whole.
    std::function<void(const std::vector<std::string>& dropped)> first_pull_ended;
    // A pulled row is our own push come back (same sealed content, new
    // revision): returns whether memory holds it, which then takes the revision.
    std::function<bool(const Record& row)> own_row_returned;
    // A sync succeeded: what is left is other processes' commits meanwhile.
    std::function<void()> synced;
  };

  SyncEngine(LocalDatabase& db, StarterRecords& starters, const AccountSession& account, Hooks hooks);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  // The loop syncs run on, the server, the network (null: always online) and
  // the timers of the tick (null: none). Without a server or a loop nothing
  // is ever sent.
  void attach(asio::any_io_executor loop, ApiClient* api, const NetworkStatus* network, Timers* timers);

  // "idle", "syncing", "offline" or "error".
  const std::string& state() const { return state_; }
  // Why the last sync or start-up failed; set only while state() is "error".
  const std::optional<std::string>& error() const { return error_; }
  // Records set aside, by pk.
  const std::vector<SyncRefusal>& refused() const { return refused_; }
  void set_state(const std::string& state, std::optional<std::string> error = std::nullopt);
  // Reads the records set aside (this process's or another's).
  void load_refused();
  bool online() const { return !network_ || network_->online(); }

  // Runs a sync when signed in and online, keeping state() current.
  asio::awaitable<void> sync_now();
  // Starts `sync_now` without waiting for it.
  void request();
  // The platform's reports: network regained asks for a sync, lost sets "offline".
  void network_changed(bool online);
  // The tick asks for a sync only while a window is shown.
  void set_window_visible(bool visible) { window_visible_ = visible; }
  bool window_visible() const { return window_visible_; }
  void tick();
  void start_timer(std::chrono::milliseconds interval);
  void stop_timer();

 private:
  struct Flight;
  struct PushBatch;
  struct PullProgress;
  asio::awaitable<void> run(nlohmann::json session);
  asio::awaitable<void> run_steps(nlohmann::json session);
  // True when anything was sent.
  asio::awaitable<bool> push(const std::string& token);
  asio::awaitable<void> push_batch(const std::string& token, PushBatch batch);
  void mark_pushed(const std::vector<Record>& pushed, const nlohmann::json& answer);
  void set_aside(const Record& row, const std::string& reason);
  // `first`: the account's first pull on this device, which asks for everything and
  // settles the starter records before anything is pushed.
  asio::awaitable<void> pull(const std::string& token, const std::string& account, bool first);
  // Stores one page of a pull; true when more pages follow.
  bool apply_pull_page(const nlohmann::json& answer, const std::string& account, PullProgress& progress);

  LocalDatabase& db_;
  StarterRecords& starters_;
  const AccountSession& account_;
  Hooks hooks_;
  asio::any_io_executor loop_;
  ApiClient* api_ = nullptr;
  const NetworkStatus* network_ = nullptr;
  Timers* timers_ = nullptr;

  std::string state_ = "idle";
  std::optional<std::string> error_;
  std::vector<SyncRefusal> refused_;
  bool window_visible_ = true;
  std::unique_ptr<Timer> timer_;
  std::shared_ptr<Flight> in_flight_;
};

}  // namespace wendrix
