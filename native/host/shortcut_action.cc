/*
 * Holds the shortcut action in host.state and keeps a copy of it in a file under the per-user
 * configuration directory. Loading happens once, and a missing directory or file leaves the
 * default. Setting stores the action in memory before any file work, so after a failed write the
 * memory and the file may disagree until a later set succeeds.
 */
#include "native/host/shortcut_action.h"

#include "core/text_util.h"
#include "native/host/file_io.h"

namespace wendrix::host {

ShortcutAction shortcut_action_from_file(std::optional<std::string_view> content) {
  // Only the trimmed text is compared, exactly: "toggle-window\n" selects toggle_window, but
  // "Toggle-Window" falls back to quick_task.
  if (content && trim_white_space(*content) == "toggle-window") return ShortcutAction::toggle_window;
  return ShortcutAction::quick_task;
}

std::optional<std::filesystem::path> shortcut_action_file(Host& host) {
  auto dir = host.platform.config_dir();
  if (!dir) return std::nullopt;
  return *dir / kShortcutActionFileName;
}

void load_shortcut_action(Host& host) {
  std::optional<std::string> content;
  // Without a resolvable directory, content stays nullopt and so reads as quick_task.
  if (const auto file = shortcut_action_file(host)) content = read_whole_file(*file);
  store_shortcut_action(host, shortcut_action_from_file(content));
}

void store_shortcut_action(Host& host, ShortcutAction action) { host.state.shortcut_action.set(action); }

ShortcutAction current_shortcut_action(Host& host) { return host.state.shortcut_action.get(); }

std::string_view get_shortcut_action(Host& host) { return shortcut_action_name(current_shortcut_action(host)); }

Result<ShortcutAction> set_shortcut_action(Host& host, std::string_view action) {
  // Trimmed before lookup, so " toggle-window\n" is accepted.
  const auto chosen = shortcut_action_named(trim_white_space(action));
  if (!chosen) return Result<ShortcutAction>::failure("unknown shortcut action");
  // In effect from here on, whatever happens to the file.
  store_shortcut_action(host, *chosen);
  const auto file = shortcut_action_file(host);
  if (!file) return Result<ShortcutAction>::failure("config directory unavailable");
  // Creates the parent directories first, because the configuration directory need not exist yet.
  if (auto s = make_directories(file->parent_path()); !s.ok()) {
    return Result<ShortcutAction>::failure(s.failure_text());
  }
  // Writes the canonical name rather than the caller's untrimmed input.
  if (auto s = write_whole_file(*file, shortcut_action_name(*chosen)); !s.ok()) {
    return Result<ShortcutAction>::failure(s.failure_text());
  }
  return *chosen;
}

}  // namespace wendrix::host
