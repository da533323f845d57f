// The account a workspace is signed in to: its session (token, user and the
// account's vault key), kept in the session store, and the vault key switch
// that signing in makes. What follows for the sync (asking for one, the sync
// status) is the store's.
//
// Several processes share the data directory: a sign-in stores its session
// before it switches the key, so a process that sees the key switched by
// another follows the stored session (`follow_stored`) and never pushes rows
// sealed under one account's key to another account.
//
// Thread contract: the store's thread, like the database.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/api_client.h"
#include "core/clock.h"
#include "core/local_database.h"
#include "core/session_store.h"
#include "core/shared_vault_key.h"

namespace wendrix {

class AccountSession {
 public:
  struct Hooks {
    std::function<void()> session_changed;  // session() has changed
    std::function<void()> key_switched;     // the key in use changed: state decrypted before is stale
  };

  AccountSession(LocalDatabase& db, SharedVaultKey& vault_key, const Clock& clock, Hooks hooks)
      : db_(db), vault_key_(vault_key), clock_(clock), hooks_(std::move(hooks)) {}

  // The server and where sessions are kept; either may be null. Without a
  // session store nothing is adopted, followed or kept.
  void attach(ApiClient* api, SessionStore* sessions) {
    api_ = api;
    sessions_ = sessions;
  }

  const std::optional<nlohmann::json>& session() const { return session_; }

  // The vault key of the stored session, if any: start-up offers it when no
  // stored key opens the workspace. Throws when the store cannot be read.
  std::optional<std::string> stored_vault_key();

  // Start-up: takes the stored session; one without a vault key is completed
  // by the account request (waited for here) and stored again. Then switches
  // to the session's key. Returns whether a session was adopted. Throws when a
  // step fails; session() then holds what was adopted before it.
  bool adopt_stored();

  // Signs in: keeps `session`, stores it and switches to its vault key.
  // Throws when storing it or the switch fails.
  void sign_in(nlohmann::json session);
  // Forgets the session, here and in the store, and returns its token for
  // end_on_server. Needs no server.
  std::optional<std::string> sign_out();
  // Asks the server to end the session of `token`, waiting at most
  // kSignOutWait without holding the thread. Best effort, never throws: a
  // session the server never hears of ends there after disuse.
  [[nodiscard]] asio::awaitable<void> end_on_server(std::string token);
  static constexpr std::chrono::milliseconds kSignOutWait{3000};

  // Adopts `key_text` as the vault key, re-sealing every readable record and
  // clipboard entry under it in one transaction (see SharedVaultKey). Without
  // a key in use, takes it when it is the key the rows are sealed under, else
  // throws "Local vault unavailable".
  void switch_vault_key(const std::string& key_text);

  // After another process switched the key: takes the stored session. Returns
  // whether session() changed.
  bool follow_stored();

 private:
  void set_session(std::optional<nlohmann::json> session);

  LocalDatabase& db_;
  SharedVaultKey& vault_key_;
  const Clock& clock_;
  Hooks hooks_;
  ApiClient* api_ = nullptr;
  SessionStore* sessions_ = nullptr;
  std::optional<nlohmann::json> session_;
};

}  // namespace wendrix
