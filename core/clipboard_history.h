// The clipboard history: the last ten copied texts, sealed on the device under
// the workspace's vault key and never synchronised (the `clipboard` table).
//
// Thread contract: the store's thread, like the database.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/local_database.h"
#include "core/record_codec.h"
#include "core/shared_vault_key.h"
#include "core/workspace_items.h"

namespace wendrix {

class ClipboardHistory {
 public:
  // `changed` is called whenever items() has been loaded anew.
  ClipboardHistory(LocalDatabase& db, SharedVaultKey& vault_key, const Clock& clock, std::function<void()> changed)
      : db_(db), vault_key_(vault_key), clock_(clock), changed_(std::move(changed)) {}

  // Newest first, as last loaded.
  const std::vector<ClipboardItem>& items() const { return items_; }

  // Keeps `text` trimmed and cut to 20000 UTF-16 units as the newest entry; a
  // text already in the list is promoted instead, one equal to the newest is
  // ignored (compared with the list, not the table), and so is an empty one.
  // Entries beyond the ten newest are deleted. Without a key in use, nothing.
  // Returns true when another process had switched the key meanwhile: the
  // caller's decrypted state is stale and must be loaded again (this list
  // included); otherwise the list is reloaded here.
  [[nodiscard]] bool capture(const std::string& text);
  // Makes the entry the newest; an unknown id does nothing.
  void promote(const std::string& id);
  void remove(const std::string& id);
  // Reads the ten newest rows; unreadable ones are left out but still count.
  void load();

 private:
  LocalDatabase& db_;
  SharedVaultKey& vault_key_;
  const Clock& clock_;
  std::function<void()> changed_;
  PayloadReader reader_;
  std::vector<ClipboardItem> items_;
};

}  // namespace wendrix
