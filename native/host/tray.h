// The tray icon: its only way to quit, and a click to open the notch panel.
#pragma once

#include <string_view>

#include "native/host/host.h"

namespace wendrix::host {

// Id "tray", tooltip "Wendrix", menu "Open" (id "open") then "Quit" (id
// "quit"), both enabled, the same in every interface language; the menu does
// not open on a left click.
TrayConfig tray_config();

// Installs the icon with the two handlers below; the platform's text when it
// cannot be built (which fails set-up).
Status install_tray_icon(Host& host);

// "open": shows the notch panel with focus; "quit": ends the process with
// status 0; any other id: nothing.
void on_tray_menu_item(Host& host, std::string_view item_id);

// A left click (on its release) or a left double click shows the notch panel
// with focus; everything else (presses, other buttons, hovering) does nothing.
// A double click finds the panel showing and only brings it to the front.
void on_tray_icon_event(Host& host, const TrayIconEvent& event);

}  // namespace wendrix::host
