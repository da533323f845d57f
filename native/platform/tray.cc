#include "native/platform/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace wendrix::platform {
namespace {

// An AppIndicator whose fallback is our own XEmbed icon, which reports left
// clicks (the stock fallback opens the menu on every click).
struct WendrixIndicator {
  AppIndicator parent;
};
struct WendrixIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(WendrixIndicator, wendrix_indicator, APP_INDICATOR_TYPE)

constexpr const char* kTrayKey = "wendrix-tray";

Tray* tray_of(AppIndicator* indicator) { return static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey)); }

// The indicator keeps what this returns only to hand it back to unfallback;
// the icon itself belongs to the Tray.
GtkStatusIcon* indicator_fallback(AppIndicator* indicator) {
  if (Tray* tray = tray_of(indicator)) tray->fall_back();
  return GTK_STATUS_ICON(g_object_get_data(G_OBJECT(indicator), "wendrix-fallback-token"));
}

void indicator_unfallback(AppIndicator* indicator, GtkStatusIcon*) {
  if (Tray* tray = tray_of(indicator)) tray->stop_falling_back();
}

void wendrix_indicator_class_init(WendrixIndicatorClass* klass) {
  klass->parent_class.fallback = indicator_fallback;
  klass->parent_class.unfallback = indicator_unfallback;
}

void wendrix_indicator_init(WendrixIndicator*) {}

// The image the StatusNotifier host reads, as a PNG named "wendrix-tray" in `dir`.
bool write_icon(const IconImage& image, const std::filesystem::path& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
  GBytes* pixels = g_bytes_new_static(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(pixels);
  const bool saved = gdk_pixbuf_save(pixbuf, (dir / "wendrix-tray.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace

Tray::Tray(const host::TrayConfig& config, const IconImage& image, std::optional<std::filesystem::path> icon_dir,
           StatusIcon::OnMenuItem on_menu_item, StatusIcon::OnIconEvent on_icon_event)
    : config_(config), image_(image), on_menu_item_(std::move(on_menu_item)), on_icon_event_(std::move(on_icon_event)) {
  GtkWidget* open_item = nullptr;
  menu_ = build_tray_menu(config_, on_menu_item_, &open_item);

  // Without a session bus no StatusNotifier host can answer (and the
  // indicator would only warn): the XEmbed icon at once.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    fall_back();
    return;
  }
  g_object_unref(bus);

  const bool own_image = icon_dir && write_icon(image_, *icon_dir);
  indicator_ = APP_INDICATOR(g_object_new(wendrix_indicator_get_type(), "id", "wendrix", "category",
                                          "ApplicationStatus", "icon-name", own_image ? "wendrix-tray" : "wendrix",
                                          "icon-theme-path", own_image ? icon_dir->c_str() : nullptr, "title",
                                          config_.tooltip.c_str(), nullptr));
  g_object_set_data(G_OBJECT(indicator_), kTrayKey, this);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  if (open_item) app_indicator_set_secondary_activate_target(indicator_, open_item);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (indicator_) {
    g_object_set_data(G_OBJECT(indicator_), kTrayKey, nullptr);
    g_object_unref(indicator_);
  }
  fallback_.reset();
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void Tray::fall_back() {
  if (!fallback_) fallback_ = std::make_unique<StatusIcon>(config_, image_, on_menu_item_, on_icon_event_);
  // The indicator only checks that its fallback answered something.
  if (indicator_) g_object_set_data(G_OBJECT(indicator_), "wendrix-fallback-token", fallback_->gtk_icon());
}

void Tray::stop_falling_back() {
  if (indicator_) g_object_set_data(G_OBJECT(indicator_), "wendrix-fallback-token", nullptr);
  fallback_.reset();
}

bool Tray::area(GdkRectangle& out) const { return fallback_ && fallback_->area(out); }

}  // namespace wendrix::platform
