/*
 * Builds the fixed settings of the one "main" window from the product constants, using the page
 * and the size and visibility the header gives.
 */
#include "native/host/app_config.h"

#include "native/host/host.h"

namespace wendrix::host {

WindowConfig main_window_config() {
  WindowConfig config;
  config.label = std::string(kMainWindow);
  config.page = "index.html";
  config.title = std::string(kProductName);
  // The minimums stay below these defaults, so the window opens larger than the size it may shrink
  // to.
  config.width = 1180;
  config.height = 780;
  config.min_width = 760;
  config.min_height = 560;
  config.visible = false;
  config.decorations = true;
  return config;
}

}  // namespace wendrix::host
