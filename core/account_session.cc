// Account session operations of the workspace store: adopting a stored session
// at start-up, signing in and out, and switching the vault key.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/random_id.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {

std::string session_key(const nlohmann::json& session) {
  if (!session.contains("vault_key") || !session["vault_key"].is_string()) return {};
  return session["vault_key"].get<std::string>();
}

}  // namespace

void WorkspaceStore::adopt_stored_session() {
  if (!services_.sessions) return;
  try {
    auto stored = services_.sessions->load();
    if (!stored) return;
    session_ = *stored;
    changed("session");
    if (session_key(*stored).empty()) {
      if (!services_.api) throw std::runtime_error("No server client");
      // Start-up has nothing to show until this answers, so it waits here on
      // its own small loop rather than on the store's.
      asio::io_context io;
      auto answer = asio::co_spawn(io, services_.api->fetch_me(*stored), asio::use_future);
      io.run();
      stored = answer.get();
      session_ = *stored;
      changed("session");
      services_.sessions->save(*stored);
    }
    switch_vault_key(session_key(*stored));
    request_sync();
  } catch (const std::exception& e) {
    set_sync_state(online() ? "error" : "offline", e.what());
  }
}

asio::awaitable<void> WorkspaceStore::login(nlohmann::json session) {
  session_ = session;
  changed("session");
  if (services_.sessions) services_.sessions->save(session);
  switch_vault_key(session_key(session));
  co_await sync_now();
}

void WorkspaceStore::logout() {
  session_.reset();
  changed("session");
  if (services_.sessions) services_.sessions->clear();
  set_sync_state("idle");
}

void WorkspaceStore::switch_vault_key(const std::string& key_text) {
  if (!vault_key_.loaded()) {
    // Start-up found no key that opens this workspace: the account's key
    // restores it when it is the key the rows are sealed under.
    std::optional<VaultKey> offered;
    try {
      offered = import_vault_key(key_text);
    } catch (const std::invalid_argument&) {
    }
    if (!offered || !vault_key_.restore(*offered)) throw std::runtime_error("Local vault unavailable");
    reload_local();
    return;
  }
  const VaultKey next = import_vault_key(key_text);
  const std::string now = iso_time(clock_.now_ms());
  // Runs inside the switch's write transaction: rows written by any process
  // before it are read here, none can be written under the old key after it.
  const auto reseal = [&](const VaultKey& from, const VaultKey& to) {
    std::vector<Record> records;
    db_.for_each_record([&](const Record& row) {
      std::string plaintext;
      try {
        plaintext = open_text(from, row.ciphertext, row.nonce);
      } catch (const EnvelopeError&) {
        return;  // stays sealed under the old key
      }
      const auto sealed = seal_text(to, plaintext);
      Record copy = row;
      copy.ciphertext = sealed.ciphertext;
      copy.nonce = sealed.nonce;
      copy.revision = random_uuid();
      copy.client_updated_at = now;
      copy.dirty = 1;
      records.push_back(std::move(copy));
    });
    std::vector<ClipboardRow> clipboard;
    for (auto row : db_.all_clipboard_rows()) {
      try {
        const auto sealed = seal_text(to, open_text(from, row.ciphertext, row.nonce));
        row.ciphertext = sealed.ciphertext;
        row.nonce = sealed.nonce;
        clipboard.push_back(std::move(row));
      } catch (const EnvelopeError&) {
      }
    }
    for (const auto& r : records) db_.put_record(r);
    for (const auto& c : clipboard) db_.put_clipboard_row(c);
  };
  if (vault_key_.switch_to(next, reseal)) reload_local();
}

// After a key switch: a sign-in stores its session before it switches, so a
// switch made by another process brings that process's session. Following it
// keeps this process from pushing rows sealed under one account's key to
// another account.
void WorkspaceStore::follow_stored_session() {
  if (!services_.sessions) return;
  auto stored = services_.sessions->load();
  if (stored == session_) return;
  session_ = std::move(stored);
  changed("session");
  if (session_) {
    request_sync();
  } else {
    set_sync_state(online() ? "idle" : "offline");
  }
}

}  // namespace wendrix
