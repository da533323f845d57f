// The value types that cross the bridge between the pages and the host, with
// their JSON shapes (member names and order are the wire format).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wendrix::host {

// What the global shortcut does. On the wire and in its file: "quick-task"
// (the default) or "toggle-window".
enum class ShortcutAction { quick_task, toggle_window };

std::string_view shortcut_action_name(ShortcutAction action);
// The action named exactly `name` (case matters, no trimming); nullopt for
// any other text.
std::optional<ShortcutAction> shortcut_action_named(std::string_view name);

// {"changeCount": ..., "text": ...} in that order; `text` as read, untrimmed.
struct ClipboardSnapshot {
  std::int64_t change_count = 0;
  std::string text;
};
nlohmann::ordered_json to_json(const ClipboardSnapshot& snapshot);

// {"title": ...}, the title already trimmed.
struct QuickTaskPayload {
  std::string title;
};
nlohmann::ordered_json to_json(const QuickTaskPayload& payload);

}  // namespace wendrix::host
