// Starts the desktop application, which lives in `wendrix-desktop` beside this
// executable, in place of this process (same pid, so a supervisor, a signal or
// an exit status reaches the application itself).
#pragma once

#include <optional>
#include <string>

namespace wendrix {

// Replaces the process with `wendrix-desktop [--data-dir DIR]`; returns only
// on failure, with status 1 after saying why on standard error.
int start_desktop_application(const char* argv0, const std::optional<std::string>& data_dir);

}  // namespace wendrix
