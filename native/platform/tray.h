// The tray icon: a StatusNotifierItem (libayatana-appindicator) that KDE
// Plasma, GNOME with its AppIndicator extension, Xfce, Cinnamon, MATE and
// LXQt show, and the XEmbed icon (status_icon.h) whenever no StatusNotifier
// host answers on the session bus: at start, when the host goes away, or when
// there is no session bus at all. The menu is the same in both.
//
// What a click does depends on the kind of tray. XEmbed: a left click opens
// the panel, the secondary click opens the menu. StatusNotifier: the protocol
// as libayatana-appindicator speaks it has no primary activation, so hosts
// open the menu on a click ("Open" opens the panel); the middle click
// (secondary activation) opens the panel directly.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "native/platform/status_icon.h"

typedef struct _AppIndicator AppIndicator;

namespace wendrix::platform {

class Tray {
 public:
  // On the main thread. `icon_dir`: where the StatusNotifier icon's image is
  // written for the host to read (nullopt: the installed theme's "wendrix").
  Tray(const host::TrayConfig& config, const IconImage& image, std::optional<std::filesystem::path> icon_dir,
       StatusIcon::OnMenuItem on_menu_item, StatusIcon::OnIconEvent on_icon_event);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The XEmbed icon's area in root coordinates, when that icon is embedded.
  bool area(GdkRectangle& out) const;

  // Called by the indicator: no StatusNotifier host (show the XEmbed icon),
  // or a host again (hide it).
  void fall_back();
  void stop_falling_back();

 private:
  host::TrayConfig config_;
  IconImage image_;
  StatusIcon::OnMenuItem on_menu_item_;
  StatusIcon::OnIconEvent on_icon_event_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::unique_ptr<StatusIcon> fallback_;
};

}  // namespace wendrix::platform
