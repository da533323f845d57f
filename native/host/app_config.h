// The application's fixed configuration: its identity and the one window the
// shell creates before set-up (hidden; set-up disposes of it).
#pragma once

#include <string_view>

#include "native/host/platform.h"

namespace wendrix::host {

inline constexpr std::string_view kProductName = "Wendrix";
inline constexpr std::string_view kBundleIdentifier = "app.wendrix.client";  // names the configuration directory
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kDescription = "Private local-first workspace";

// "main": index.html, 1180 x 780 (at least 760 x 560), decorated, resizable,
// not shown at creation.
WindowConfig main_window_config();

}  // namespace wendrix::host
