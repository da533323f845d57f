/*
 * Maps shortcut actions to and from their wire names and builds the JSON objects for clipboard
 * snapshots and quick-task payloads. nlohmann::ordered_json keeps keys in insertion order, so the
 * order of assignments here is the order on the wire.
 */
#include "native/host/wire_types.h"

namespace wendrix::host {

std::string_view shortcut_action_name(ShortcutAction action) {
  return action == ShortcutAction::toggle_window ? "toggle-window" : "quick-task";
}

std::optional<ShortcutAction> shortcut_action_named(std::string_view name) {
  if (name == "quick-task") return ShortcutAction::quick_task;
  if (name == "toggle-window") return ShortcutAction::toggle_window;
  return std::nullopt;
}

nlohmann::ordered_json to_json(const ClipboardSnapshot& snapshot) {
  nlohmann::ordered_json out;
  out["changeCount"] = snapshot.change_count;
  out["text"] = snapshot.text;
  return out;
}

nlohmann::ordered_json to_json(const QuickTaskPayload& payload) {
  nlohmann::ordered_json out;
  out["title"] = payload.title;
  return out;
}

}  // namespace wendrix::host
