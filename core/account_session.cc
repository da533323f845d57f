#include "core/account_session.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "core/random_id.h"

namespace wendrix {
namespace {

std::string session_key(const nlohmann::json& session) {
  if (!session.contains("vault_key") || !session["vault_key"].is_string()) return {};
  return session["vault_key"].get<std::string>();
}

}  // namespace

void AccountSession::set_session(std::optional<nlohmann::json> session) {
  session_ = std::move(session);
  if (hooks_.session_changed) hooks_.session_changed();
}

std::optional<std::string> AccountSession::stored_vault_key() {
  const auto session = sessions_ ? sessions_->load() : std::nullopt;
  if (!session || !session->contains("vault_key") || !(*session)["vault_key"].is_string()) return std::nullopt;
  return (*session)["vault_key"].get<std::string>();
}

bool AccountSession::adopt_stored() {
  if (!sessions_) return false;
  auto stored = sessions_->load();
  if (!stored) return false;
  set_session(*stored);
  if (session_key(*stored).empty()) {
    if (!api_) throw std::runtime_error("No server client");
    // Start-up has nothing to show until this answers, so it waits here on
    // its own small loop rather than on the store's.
    asio::io_context io;
    auto answer = asio::co_spawn(io, api_->fetch_me(*stored), asio::use_future);
    io.run();
    stored = answer.get();
    set_session(*stored);
    sessions_->save(*stored);
  }
  switch_vault_key(session_key(*stored));
  return true;
}

void AccountSession::sign_in(nlohmann::json session) {
  set_session(session);
  if (sessions_) sessions_->save(session);
  switch_vault_key(session_key(session));
}

std::optional<std::string> AccountSession::sign_out() {
  std::optional<std::string> token;
  if (session_ && session_->contains("token") && (*session_)["token"].is_string()) {
    token = (*session_)["token"].get<std::string>();
  }
  set_session(std::nullopt);
  if (sessions_) sessions_->clear();
  return token;
}

asio::awaitable<void> AccountSession::end_on_server(std::string token) {
  if (!api_) co_return;
  // Signed out here already; this only spares the server a session nobody holds.
  try {
    co_await api_->api_request("/api/auth/logout/", ApiOptions::with_body("POST", "{}"), std::move(token), kSignOutWait);
  } catch (const std::exception&) {
    // Offline, a server without the call, or a session it had ended already: nothing to undo.
  }
}

void AccountSession::switch_vault_key(const std::string& key_text) {
  if (!vault_key_.loaded()) {
    // Start-up found no key that opens this workspace: the account's key
    // restores it when it is the key the rows are sealed under.
    std::optional<VaultKey> offered;
    try {
      offered = import_vault_key(key_text);
    } catch (const std::invalid_argument&) {
    }
    if (!offered || !vault_key_.restore(*offered)) throw std::runtime_error("Local vault unavailable");
    if (hooks_.key_switched) hooks_.key_switched();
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
  if (vault_key_.switch_to(next, reseal) && hooks_.key_switched) hooks_.key_switched();
}

bool AccountSession::follow_stored() {
  if (!sessions_) return false;
  auto stored = sessions_->load();
  if (stored == session_) return false;
  set_session(std::move(stored));
  return true;
}

}  // namespace wendrix
