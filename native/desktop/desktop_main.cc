// `wendrix-desktop`: the desktop application alone. `wendrix` with no
// subcommand starts it, so that the script front never loads GTK or WebKitGTK.
#include <CLI/CLI.hpp>

#include "native/desktop/desktop_app.h"

int main(int argc, char** argv) {
  CLI::App app{"Wendrix desktop application (started by `wendrix` with no subcommand)"};
  wendrix::DesktopOptions options;
  app.add_option("--data-dir", options.data_dir,
                 "Data directory (default: $WENDRIX_DATA_DIR, else $XDG_DATA_HOME/app.wendrix.client)");
  CLI11_PARSE(app, argc, argv);
  return wendrix::run_desktop(options);
}
