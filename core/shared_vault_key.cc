#include "core/shared_vault_key.h"

#include <nlohmann/json.hpp>

namespace wendrix {

std::optional<std::string> SharedVaultKey::named_id() {
  const auto stored = db_.get_meta(kVaultKeyIdMeta);
  if (!stored) return std::nullopt;
  const auto value = nlohmann::json::parse(*stored, nullptr, false);
  if (!value.is_string()) return std::nullopt;  // not ours: named again on the next load
  return value.get<std::string>();
}

void SharedVaultKey::name_in_meta(const std::string& id) { db_.put_meta(kVaultKeyIdMeta, nlohmann::json(id).dump()); }

void SharedVaultKey::take(const VaultKey& key) {
  key_ = key;
  id_ = vault_key_id(key);
  ++generation_;
}

VaultKey SharedVaultKey::find_stored(const std::string& id, const OfferedKey& offered) {
  const auto named = [&](const std::optional<std::string>& text) -> std::optional<VaultKey> {
    if (!text) return std::nullopt;
    try {
      auto key = import_vault_key(*text);
      if (vault_key_id(key) == id) return key;
    } catch (const std::invalid_argument&) {
      // a damaged item is no candidate; another may still be
    }
    return std::nullopt;
  };
  if (auto key = named(credentials_.read(kVaultKeyItem))) return *key;
  auto key = named(credentials_.read(kPreviousVaultKeyItem));
  if (!key && offered) key = named(offered());
  if (key) {
    // Repairs a switch that was cut short: the named key is "vault-key" again.
    credentials_.write(kVaultKeyItem, vault_key_text(*key));
    return *key;
  }
  throw std::runtime_error(lost_key_message());
}

std::string SharedVaultKey::lost_key_message() const {
  return "The vault key that seals this workspace is missing from the credential store (" + credentials_.backend() +
         "), so its records cannot be opened. No new key was made: it would leave them unreadable for good. If you "
         "had signed in, sign in again (in the app, or wendrix login EMAIL) to restore your account's key: every "
         "record this device synced or made after signing in opens again. Records made before this device ever "
         "signed in open only with the lost key; to start an empty workspace instead, move " +
         db_.path().string() + " away.";
}

void SharedVaultKey::load(const OfferedKey& offered) {
  if (const auto id = named_id()) {
    take(find_stored(*id, offered));
    // "vault-key" now holds the named key: a previous one left by a switch
    // that was stopped after its commit is of no use any more.
    if (credentials_.read(kPreviousVaultKeyItem)) credentials_.erase(kPreviousVaultKeyItem);
    return;
  }
  auto stored = credentials_.read(kVaultKeyItem);
  if (!stored && db_.holds_sealed_rows()) {
    // Rows sealed before keys were named, and their key is gone: a new key
    // would orphan them for good. The stored session's account key is the
    // best guess left (a sign-in made while the key was missing).
    if (offered) stored = offered();
    if (!stored) throw std::runtime_error(lost_key_message());
    import_vault_key(*stored);  // refuses a malformed key before it is stored
    credentials_.write(kVaultKeyItem, *stored);
  }
  if (!stored) {
    stored = generate_vault_key();
    credentials_.write(kVaultKeyItem, *stored);
  }
  take(import_vault_key(*stored));
  name_in_meta(id_);
}

bool SharedVaultKey::is_current() { return named_id() == id_; }

void SharedVaultKey::read_current(const std::function<void(bool current)>& read) {
  constexpr int kAttempts = 3;
  const bool nested = db_.in_transaction();
  for (int attempt = 1;; ++attempt) {
    {
      LocalDatabase::ReadSnapshot snapshot(db_);
      const bool current = is_current();
      if (current || attempt == kAttempts || nested) {
        read(current);
        return;
      }
    }
    LocalDatabase::Transaction tx(db_);
    adopt_current();
    tx.commit();
  }
}

bool SharedVaultKey::adopt_current() {
  const auto id = named_id();
  if (!id) {
    // Named by no one yet (a database from before keys were named): ours is it.
    name_in_meta(id_);
    return false;
  }
  if (*id == id_) return false;
  take(find_stored(*id));
  return true;
}

bool SharedVaultKey::switch_to(const VaultKey& next,
                               const std::function<void(const VaultKey& from, const VaultKey& to)>& reseal) {
  const std::string next_id = vault_key_id(next);
  if (next_id == id_ && is_current()) return false;  // the common start-up case: no lock taken

  bool changed = false;
  {
    LocalDatabase::Transaction tx(db_);
    changed = adopt_current();
    if (id_ == next_id) {
      tx.commit();
      return changed;
    }
    // The key the rows are sealed under stays stored until the commit.
    credentials_.write(kPreviousVaultKeyItem, vault_key_text(*key_));
    reseal(*key_, next);
    name_in_meta(next_id);
    credentials_.write(kVaultKeyItem, vault_key_text(next));
    tx.commit();
  }
  take(next);
  forget_previous();
  return true;
}

bool SharedVaultKey::restore(const VaultKey& key) {
  LocalDatabase::Transaction tx(db_);
  const auto named = named_id();
  // Rows sealed before keys were named cannot tell their key: the account's
  // key is then taken, as the one a signed-in device seals under.
  if (named ? *named != vault_key_id(key) : !db_.holds_sealed_rows()) return false;
  credentials_.write(kVaultKeyItem, vault_key_text(key));
  if (!named) name_in_meta(vault_key_id(key));
  tx.commit();
  take(key);
  return true;
}

void SharedVaultKey::forget_previous() {
  LocalDatabase::Transaction tx(db_);
  // A later switch may have started (and failed) meanwhile: its "vault-key"
  // then differs, and "vault-key-previous" holds the named key.
  if (named_id() != id_) return;
  const auto stored = credentials_.read(kVaultKeyItem);
  if (!stored) return;
  try {
    if (vault_key_id(import_vault_key(*stored)) != id_) return;
  } catch (const std::invalid_argument&) {
    return;
  }
  credentials_.erase(kPreviousVaultKeyItem);
  tx.commit();
}

}  // namespace wendrix
