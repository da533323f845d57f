// `wendrix` without a subcommand: the desktop application. One process per
// user session; a second start asks the running one to show its panel.
#pragma once

#include <optional>
#include <string>

namespace wendrix {

struct DesktopOptions {
  std::optional<std::string> data_dir;
};

// Runs until "Quit" in the tray menu, SIGINT or SIGTERM; returns the exit
// status. A failed start-up or set-up step is reported on standard error
// and ends the process with status 1.
int run_desktop(const DesktopOptions& options);

}  // namespace wendrix
