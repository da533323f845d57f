// The shortcut action: what the global shortcut does, held in memory and kept
// in the file "shortcut-action" of the per-user configuration directory.
//
// The file holds exactly the action's name ("quick-task" or "toggle-window")
// in UTF-8, without a line end. Read leniently: surrounding white space is
// ignored, and anything but "toggle-window" (a missing or unreadable file
// included) reads as "quick-task". The in-memory action is loaded once at
// set-up and replaced only by set_shortcut_action; the file is not read again.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "native/host/host.h"

namespace wendrix::host {

inline constexpr std::string_view kShortcutActionFileName = "shortcut-action";

// The action a file's content names; nullopt content (no file) is "quick-task".
ShortcutAction shortcut_action_from_file(std::optional<std::string_view> content);

// config_dir()/shortcut-action; nullopt when the directory cannot be resolved.
std::optional<std::filesystem::path> shortcut_action_file(Host& host);

// Set-up step 1: reads the file into the in-memory action. Never fails.
void load_shortcut_action(Host& host);

void store_shortcut_action(Host& host, ShortcutAction action);
ShortcutAction current_shortcut_action(Host& host);

// Command get_shortcut_action: the in-memory action's name.
std::string_view get_shortcut_action(Host& host);

// Command set_shortcut_action. `action` is trimmed and must then be exactly
// "quick-task" or "toggle-window", else "unknown shortcut action" and nothing
// changes. The new action takes effect at once, before the file is written,
// and stays in effect even when writing fails: "config directory
// unavailable" when the directory cannot be resolved, the system's text when
// it cannot be created or the file cannot be written. Answers the stored
// action.
Result<ShortcutAction> set_shortcut_action(Host& host, std::string_view action);

}  // namespace wendrix::host
