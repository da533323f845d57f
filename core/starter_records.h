// Starter records: the folder, welcome note and task sections that seeding writes on a
// device's first start. A device that then joins an account which already holds a
// workspace must end with exactly that workspace, so starter records the user never
// touched give way to it; whatever the user made or edited stays.
//
// "Never touched" is told by content, not by revision: the meta row "starterRecords" maps
// each starter pk to a fingerprint of the version seeding wrote (kind, parent, deleted
// flag and the payload's plaintext). A key switch re-seals a row under a new revision but
// with the same plaintext, so the fingerprint survives it; any edit changes it.
//
// Thread contract: the store's thread, like the database.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/local_database.h"
#include "core/shared_vault_key.h"

namespace wendrix {

class StarterRecords {
 public:
  StarterRecords(LocalDatabase& db, SharedVaultKey& vault_key) : db_(db), vault_key_(vault_key) {}

  // What a first pull carries between its pages.
  struct Pending {
    std::map<std::string, std::string> fingerprints;  // pk -> fingerprint of the seeded version
    std::set<std::string> from_account;                // pks the account sent its own copy of
  };

  // Remembers the row `kind`:`id` as seeding wrote it.
  void remember(const std::string& kind, const std::string& id);
  Pending load();
  // Whether `row` is a starter record as seeding wrote it (false when unreadable here).
  bool untouched(const Pending& starters, const Record& row);
  // At the end of an account's first pull, inside its transaction: forgets the
  // starters the user changed or the account sent its own copy of and, when
  // the account holds a workspace, deletes the untouched ones that hold
  // nothing else (the inbox stays). Returns the ids of the rows deleted.
  std::vector<std::string> settle(Pending& starters, bool account_holds_workspace);

 private:
  LocalDatabase& db_;
  SharedVaultKey& vault_key_;
};

}  // namespace wendrix
