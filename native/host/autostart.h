// Starting the application when the user logs in: a desktop entry in the
// user's autostart directory ($XDG_CONFIG_HOME/autostart), which session
// managers run at login. The file is the setting: nothing else records it,
// so a user who removes it by hand (or another program that writes it) is
// seen by the next get_autostart.
#pragma once

#include <string>
#include <string_view>

#include "native/host/host.h"

namespace wendrix::host {

inline constexpr std::string_view kAutostartOn = "on";
inline constexpr std::string_view kAutostartOff = "off";

// The entry that starts `command` (a desktop entry's Exec value).
std::string autostart_entry(std::string_view command);

// Quotes `program` for a desktop entry's Exec key when it needs it (spaces,
// quotes, `$`, backslashes), as desktop environments parse that key.
std::string exec_quoted(std::string_view program);

// Command get_autostart: "on" when the entry exists and is not switched off
// inside (Hidden=true, X-GNOME-Autostart-enabled=false), else "off".
std::string_view get_autostart(Host& host);

// Command set_autostart. `state` is "on" (writes the entry for this
// installation, replacing one that is there) or "off" (removes it).
// Failures: "unknown autostart state", "config directory unavailable", or the
// operating system's text of a failed directory creation, write or removal.
Result<std::string_view> set_autostart(Host& host, std::string_view state);

}  // namespace wendrix::host
