// Clipboard history operations of the workspace store: the last ten copied
// texts, sealed on the device and never synchronised.
#include "core/random_id.h"
#include "core/text_util.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {
constexpr std::size_t kMaxClipboardRows = 10;
constexpr std::size_t kMaxClipboardUnits = 20000;
}  // namespace

void WorkspaceStore::capture_clipboard(const std::string& text) {
  const std::string captured = utf16_prefix(trim(text), kMaxClipboardUnits);
  if (!vault_key_.loaded() || captured.empty()) return;
  // Compared with the list as last loaded, not with the table.
  if (!clipboard_items_.empty() && clipboard_items_.front().text == captured) return;
  for (std::size_t i = 1; i < clipboard_items_.size(); ++i) {
    if (clipboard_items_[i].text == captured) {
      promote_clipboard_item(std::string(clipboard_items_[i].id));
      return;
    }
  }
  nlohmann::ordered_json payload;
  payload["text"] = captured;
  // Sealed inside the write transaction under the key the database names then.
  LocalDatabase::Transaction tx(db_);
  const bool key_changed = vault_key_.adopt_current();
  const Envelope envelope = seal_payload(vault_key_.key(), payload);
  db_.add_clipboard_row({random_uuid(), envelope.ciphertext, envelope.nonce, iso_time(clock_.now_ms())});
  std::vector<std::string> beyond;
  for (const auto& row : db_.clipboard_newest(static_cast<int>(kMaxClipboardRows), -1)) beyond.push_back(row.id);
  db_.delete_clipboard_rows(beyond);
  tx.commit();
  if (key_changed) {
    reload_local();
  } else {
    load_clipboard_items();
  }
}

void WorkspaceStore::promote_clipboard_item(const std::string& id) {
  if (db_.set_clipboard_copied_at(id, iso_time(clock_.now_ms()))) load_clipboard_items();
}

void WorkspaceStore::delete_clipboard_item(const std::string& id) {
  db_.delete_clipboard_row(id);
  load_clipboard_items();
}

void WorkspaceStore::load_clipboard_items() {
  if (!vault_key_.loaded()) return;
  std::vector<ClipboardItem> items;
  // A key switched meanwhile by another process is adopted here; its commit
  // also makes the next look at other processes' changes reload the lists.
  read_with_current_key([&] {
    for (const auto& row : db_.clipboard_newest(0, static_cast<int>(kMaxClipboardRows))) {
      try {
        if (auto text = reader_.clipboard_text(open_text(vault_key_.key(), row.ciphertext, row.nonce))) {
          items.push_back({row.id, std::move(*text), row.copied_at});
        }
      } catch (const EnvelopeError&) {
        // Unreadable entries are left out but still count towards the ten rows.
      }
    }
  }, /*baseline=*/false);
  clipboard_items_ = std::move(items);
  changed("clipboardItems");
}

}  // namespace wendrix
