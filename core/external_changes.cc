// Other processes on the same data directory (a script's `wendrix call`, a
// sync or sign-in in another window's process) commit to the shared database
// at any time. The store notices through SQLite's data version, which moves
// only on another connection's commit, and brings its lists up to date: the
// rows whose revision changed, or a full load when that is cheaper or the
// vault key changed.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "core/workspace_store.h"

namespace wendrix {
namespace {

// Beyond this many changed rows one full load is cheaper than re-sorting a
// list per row (another process's sync, a restored backup); finding them
// already cost a look at every row's revision.
constexpr std::size_t kMostRowsAppliedOneByOne = 32;

}  // namespace

bool WorkspaceStore::notice_external_changes() {
  if (!vault_key_.loaded()) return false;
  if (db_.data_version() == seen_data_version_) return false;
  apply_external_changes();
  return true;
}

void WorkspaceStore::apply_external_changes() {
  std::vector<Record> rows;
  bool too_many = false;
  read_with_current_key([&] {
    std::vector<std::string> changed_pks;
    db_.for_each_revision([&](const std::string& pk, const std::string& revision) {
      if (too_many) return;
      const auto known = loaded_revisions_.find(pk);
      if (known != loaded_revisions_.end() && known->second == revision) return;
      changed_pks.push_back(pk);
      too_many = changed_pks.size() > kMostRowsAppliedOneByOne;
    });
    if (too_many) return;
    for (const auto& pk : changed_pks) {
      if (auto row = db_.get_record(pk)) rows.push_back(std::move(*row));
    }
  }, /*baseline=*/true);
  // Rows that a newer key opens may have unchanged revisions: load them all.
  if (too_many || vault_key_.generation() != loaded_key_generation_) {
    reload_local();
    return;
  }
  apply_stored_rows(rows, kMostRowsAppliedOneByOne);
  load_clipboard_items();  // ten rows at most; another process may have copied
  load_sync_refused();     // another process's sync may have set records aside
}

void WorkspaceStore::apply_stored_rows(const std::vector<Record>& rows, std::size_t most_one_by_one) {
  if (rows.size() > most_one_by_one) {
    reload_local();
    return;
  }
  for (const auto& row : rows) {
    loaded_revisions_[row.pk] = row.revision;
    std::string plaintext;
    try {
      plaintext = open_text(vault_key_.key(), row.ciphertext, row.nonce);
    } catch (const EnvelopeError&) {
      continue;  // unreadable rows stay invisible, as on a full load
    }
    apply_to_memory(row, plaintext);
  }
  if (!rows.empty()) select_defaults_after_load();
}

void WorkspaceStore::start_change_watch(std::chrono::milliseconds interval) {
  if (!services_.executor) return;
  stop_change_watch();
  change_watch_ = std::make_shared<asio::steady_timer>(services_.executor);
  asio::co_spawn(services_.executor, change_watch_loop(change_watch_, interval), asio::detached);
}

void WorkspaceStore::stop_change_watch() {
  if (change_watch_) change_watch_->cancel();
  change_watch_.reset();
}

// Looks until the timer is cancelled (the wait then throws and ends the loop).
asio::awaitable<void> WorkspaceStore::change_watch_loop(std::shared_ptr<asio::steady_timer> timer,
                                                        std::chrono::milliseconds interval) {
  for (;;) {
    timer->expires_after(interval);
    co_await timer->async_wait(asio::use_awaitable);
    try {
      notice_external_changes();
    } catch (const std::exception&) {
      // Nothing was changed in memory; the next tick looks again, and the
      // next operation, which looks first, reports the failure to its caller.
    }
  }
}

}  // namespace wendrix
