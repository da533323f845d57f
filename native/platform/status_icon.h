// The XEmbed tray icon: a GtkStatusIcon in the system tray, which reports
// left clicks apart from the secondary click that opens its menu. It stands
// in for the StatusNotifier icon (tray.h) when no StatusNotifier host answers.
// Desktops with neither show nothing; the panel then still opens with the
// shortcut or by starting the application again.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "native/host/platform.h"
#include "native/icons/app_icon.h"

namespace wendrix::platform {

class StatusIcon {
 public:
  using OnMenuItem = std::function<void(std::string_view item_id)>;
  using OnIconEvent = std::function<void(const host::TrayIconEvent&)>;

  // On the main thread. Builds the menu and the icon, shown at once.
  StatusIcon(const host::TrayConfig& config, const IconImage& image, OnMenuItem on_menu_item, OnIconEvent on_icon_event);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  GtkStatusIcon* gtk_icon() const { return icon_; }

  // The icon's area in root coordinates (GDK, y down), when it is embedded.
  bool area(GdkRectangle& out) const;

 private:
  static void on_activate(GtkStatusIcon* icon, gpointer self);
  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self);

  // Says once, on standard error, when no tray has taken the icon a while after start.
  static gboolean check_embedded(gpointer self);

  host::TrayConfig config_;
  guint embed_check_ = 0;
  OnMenuItem on_menu_item_;
  OnIconEvent on_icon_event_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

// The tray menu: the configuration's items in order, each reporting its id
// to `on_menu_item` when chosen. A floating reference is sunk: the caller
// owns one reference. `open_item`, when given, receives the "open" item.
GtkWidget* build_tray_menu(const host::TrayConfig& config, const StatusIcon::OnMenuItem& on_menu_item,
                           GtkWidget** open_item);

}  // namespace wendrix::platform
