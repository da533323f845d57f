#include "core/clipboard_history.h"

#include "core/random_id.h"
#include "core/text_util.h"

namespace wendrix {
namespace {
constexpr std::size_t kMaxClipboardRows = 10;
constexpr std::size_t kMaxClipboardUnits = 20000;
}  // namespace

bool ClipboardHistory::capture(const std::string& text) {
  const std::string captured = utf16_prefix(trim(text), kMaxClipboardUnits);
  if (!vault_key_.loaded() || captured.empty()) return false;
  // Compared with the list as last loaded, not with the table.
  if (!items_.empty() && items_.front().text == captured) return false;
  for (std::size_t i = 1; i < items_.size(); ++i) {
    if (items_[i].text == captured) {
      promote(std::string(items_[i].id));
      return false;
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
  if (key_changed) return true;
  load();
  return false;
}

void ClipboardHistory::promote(const std::string& id) {
  if (db_.set_clipboard_copied_at(id, iso_time(clock_.now_ms()))) load();
}

void ClipboardHistory::remove(const std::string& id) {
  db_.delete_clipboard_row(id);
  load();
}

void ClipboardHistory::load() {
  if (!vault_key_.loaded()) return;
  std::vector<ClipboardItem> items;
  // A key switched meanwhile by another process is adopted here; its commit
  // also makes the store's next look at other processes' changes reload.
  vault_key_.read_current([&](bool) {
    for (const auto& row : db_.clipboard_newest(0, static_cast<int>(kMaxClipboardRows))) {
      try {
        if (auto text = reader_.clipboard_text(open_text(vault_key_.key(), row.ciphertext, row.nonce))) {
          items.push_back({row.id, std::move(*text), row.copied_at});
        }
      } catch (const EnvelopeError&) {
        // Unreadable entries are left out but still count towards the ten rows.
      }
    }
  });
  items_ = std::move(items);
  if (changed_) changed_();
}

}  // namespace wendrix
