// The desktop host: the platform it runs on and its process-wide state, plus
// the names its parts share (window labels, event names).
//
// One Host lives for the whole process; the operations in the other headers
// of this directory take it by reference. Its three state values each sit
// behind their own mutex (guarded.h): no two are ever held together, and none
// is held while a window is touched, an event emitted or a file written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "native/host/guarded.h"
#include "native/host/platform.h"
#include "native/host/wire_types.h"

namespace wendrix::host {

inline constexpr std::string_view kMainWindow = "main";  // declared by the configuration, destroyed at set-up
inline constexpr std::string_view kNotchWindow = "notch";
inline constexpr std::string_view kQuickTaskWindow = "quick-task";

// The only events the host emits, to every page.
inline constexpr std::string_view kNotchOpenEvent = "notch-open";
inline constexpr std::string_view kNotchCloseEvent = "notch-close";
inline constexpr std::string_view kQuickTaskOpenEvent = "quick-task-open";
inline constexpr std::string_view kQuickTaskSubmitEvent = "quick-task-submit";

struct HostState {
  // What the global shortcut does; "quick-task" until loaded from its file.
  Guarded<ShortcutAction> shortcut_action{ShortcutAction::quick_task};
  // The pasteboard change count as of the last read_clipboard_update.
  Guarded<std::optional<std::int64_t>> last_change_count{std::nullopt};
  // When the notch panel was last allowed to open (the open gate); only ever
  // replaced, never cleared.
  Guarded<std::optional<std::chrono::steady_clock::time_point>> last_notch_opening{std::nullopt};

  bool any_held() const {
    return shortcut_action.held() || last_change_count.held() || last_notch_opening.held();
  }
};

struct Host {
  explicit Host(Platform& p) : platform(p) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Platform& platform;
  HostState state;
};

}  // namespace wendrix::host
