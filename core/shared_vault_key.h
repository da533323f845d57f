// The vault key that seals a workspace, agreed between every process that
// opens the same data directory (the desktop app, `wendrix serve`, scripts).
//
// Each process holds the key in memory; another process may switch it at any
// time (sign-in). The database names the key its rows are sealed under: the
// `meta` row "vaultKeyId" holds `vault_key_id` of that key (a digest, never the
// key). The key itself lives in the credential store, as "vault-key" and,
// while a switch may be unfinished, also as "vault-key-previous".
//
// Invariants:
// - Every readable row is sealed under the key that "vaultKeyId" names.
// - That key is always in the credential store under "vault-key" or
//   "vault-key-previous", whatever point a process was killed at.
// - The key items are written only by a process that holds the database's
//   write lock (inside a Transaction), so key changes are ordered with each
//   other and with every seal; and a process seals only inside a Transaction
//   in which it has called `adopt_current`.
//
// The switch, in one write transaction: keep the key in use as
// "vault-key-previous"; re-seal the rows; name the new key in meta; store it as
// "vault-key"; commit. Killed before the commit, the database still names the
// old key, found as "vault-key-previous"; after it, the new one, found as
// "vault-key". `adopt_current` then puts the named key back as "vault-key".
// "vault-key-previous" is erased once "vault-key" holds the named key.
//
// Thread contract: used from the store's thread only, like the database.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/credential_store.h"
#include "core/envelope.h"
#include "core/local_database.h"

namespace wendrix {

inline constexpr const char* kPreviousVaultKeyItem = "vault-key-previous";
inline constexpr const char* kVaultKeyIdMeta = "vaultKeyId";

class SharedVaultKey {
 public:
  SharedVaultKey(LocalDatabase& db, CredentialStore& credentials) : db_(db), credentials_(credentials) {}

  bool loaded() const { return key_.has_value(); }
  // REQUIRES: loaded().
  const VaultKey& key() const { return *key_; }
  // Counts the keys taken into use by this object: state decrypted under an
  // earlier count may miss rows only the current key opens.
  unsigned generation() const { return generation_; }

  // Start-up: takes the key the database names into use. A database that
  // names none (a first start, or one written before keys were named) takes
  // the stored key, made and stored when there is none, and names it.
  // `offered` is asked only when no key item holds the named key (the stored
  // session's account key: a switch by an earlier version of this program
  // could stop with the rows re-sealed and the old key stored); a match is
  // stored as "vault-key".
  // REQUIRES: a Transaction is open. Throws when the named key is nowhere,
  // or the credential store fails.
  using OfferedKey = std::function<std::optional<std::string>()>;
  void load(const OfferedKey& offered = {});

  // Makes the key in use the one the database names; another process may have
  // switched it. Returns true when the key in use changed (the caller's
  // decrypted state may be stale). REQUIRES: loaded(), a Transaction is open.
  bool adopt_current();

  // Whether the database names the key in use: one `meta` read. Inside a
  // ReadSnapshot the answer holds for every row read in it.
  bool is_current();

  // Runs `read` inside one ReadSnapshot in which the key in use opens the
  // rows, adopting first the key another process switched to (which moves
  // generation()). A switch committed between adopting and reading is seen
  // and adopted in turn; after three tries `read(false)` runs and rows under
  // the newer key are skipped for now. Inside a caller's transaction the key
  // was adopted there and no other switch can start: it reads at once.
  // `read(current)`: whether the key in use is the one the database names.
  // REQUIRES: loaded().
  void read_current(const std::function<void(bool current)>& read);

  // Switches to `next` in one write transaction from the first read to the
  // stored key. `reseal(from, to)` rewrites the rows sealed under `from`
  // (reading them inside that transaction). Returns true when the key in use
  // changed, by this switch or because another process had made it.
  // REQUIRES: loaded(), no transaction open.
  bool switch_to(const VaultKey& next, const std::function<void(const VaultKey& from, const VaultKey& to)>& reseal);

  // Without a key in use (start-up could not find the named one): takes `key`
  // into use and stores it when it is the key the database names (or the
  // database names none); false otherwise. This is how signing in again restores a lost account key.
  // REQUIRES: no transaction open.
  bool restore(const VaultKey& key);

 private:
  std::optional<std::string> named_id();
  void name_in_meta(const std::string& id);
  // The stored key whose id is `id`, put back as "vault-key" when found only
  // as "vault-key-previous". REQUIRES: a Transaction is open.
  VaultKey find_stored(const std::string& id, const OfferedKey& offered = {});
  void take(const VaultKey& key);
  // Erases "vault-key-previous" when "vault-key" holds the named key.
  void forget_previous();
  std::string lost_key_message() const;

  LocalDatabase& db_;
  CredentialStore& credentials_;
  std::optional<VaultKey> key_;
  std::string id_;
  unsigned generation_ = 0;
};

}  // namespace wendrix
