// GtkStatusIcon is deprecated in GTK 3 but is the X11 tray that reports plain
// left clicks, which the panel opens on.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "native/platform/status_icon.h"

#include <iostream>
#include <string>

namespace wendrix::platform {

// Each item's id is stored on its widget and freed with it; the callback is copied onto the heap
// once per item and deleted by the closure's destroy notifier, so the menu does not rely on the
// caller's callback staying alive.
GtkWidget* build_tray_menu(const host::TrayConfig& config, const StatusIcon::OnMenuItem& on_menu_item,
                           GtkWidget** open_item) {
  GtkWidget* menu = gtk_menu_new();
  // Sinks GTK's floating reference so the caller holds a real one.
  g_object_ref_sink(menu);
  for (const auto& item : config.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_object_set_data_full(G_OBJECT(widget), "wendrix-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer handler) {
          // The id comes back from the chosen widget, so one handler body serves every item.
          const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "wendrix-item-id"));
          (*static_cast<StatusIcon::OnMenuItem*>(handler))(id);
        }),
        new StatusIcon::OnMenuItem(on_menu_item),
        [](gpointer handler, GClosure*) { delete static_cast<StatusIcon::OnMenuItem*>(handler); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    // Only the first item with id "open" is handed back, and only when open_item is given.
    if (open_item && !*open_item && item.id == "open") *open_item = widget;
  }
  gtk_widget_show_all(menu);
  return menu;
}

StatusIcon::StatusIcon(const host::TrayConfig& config, const IconImage& image, OnMenuItem on_menu_item,
                       OnIconEvent on_icon_event)
    : config_(config), on_menu_item_(std::move(on_menu_item)), on_icon_event_(std::move(on_icon_event)) {
  // Built from the stored copy config_ rather than the argument.
  menu_ = build_tray_menu(config_, on_menu_item_, nullptr);

  // g_bytes_new_static does not copy, so image.rgba must stay alive and unchanged for as long as
  // the pixbuf is in use.
  GBytes* pixels = g_bytes_new_static(image.rgba.data(), image.rgba.size());
  // Alpha, 8 bits per sample and a rowstride of width * 4 mean tightly packed RGBA rows: a
  // 22-pixel-wide image has rows of 88 bytes.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(pixels);
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  gtk_status_icon_set_name(icon_, config_.id.c_str());
  gtk_status_icon_set_title(icon_, config_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon_, config_.tooltip.c_str());
  // All three handlers get this; the destructor disconnects them by that pointer before dropping
  // the icon.
  g_signal_connect(icon_, "activate", G_CALLBACK(&StatusIcon::on_activate), this);
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(&StatusIcon::on_button_press), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&StatusIcon::on_popup_menu), this);
  gtk_status_icon_set_visible(icon_, TRUE);
  // A tray that starts with the session may come up after us: give it time.
  embed_check_ = g_timeout_add_seconds(10, &StatusIcon::check_embedded, this);
}

// Cleared first because returning G_SOURCE_REMOVE ends the source, and the destructor must not
// remove it again.
gboolean StatusIcon::check_embedded(gpointer self) {
  auto* me = static_cast<StatusIcon*>(self);
  me->embed_check_ = 0;
  if (!gtk_status_icon_is_embedded(me->icon_)) {
    std::cerr << "Wendrix: this desktop shows no system-tray icon; Alt+Space or starting wendrix again opens "
                 "the panel"
              << std::endl;
  }
  return G_SOURCE_REMOVE;
}

StatusIcon::~StatusIcon() {
  // So the timeout cannot fire on a destroyed object.
  if (embed_check_) g_source_remove(embed_check_);
  g_signal_handlers_disconnect_by_data(icon_, this);
  g_object_unref(icon_);
  // Destroys the menu's widget tree; the unref then drops the reference build_tray_menu left to
  // its caller.
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

bool StatusIcon::area(GdkRectangle& out) const {
  // An icon no tray has taken has no usable geometry, so this answers false without asking GTK.
  if (!gtk_status_icon_is_embedded(icon_)) return false;
  return gtk_status_icon_get_geometry(icon_, nullptr, &out, nullptr);
}

void StatusIcon::on_activate(GtkStatusIcon* icon, gpointer self) {
  auto* me = static_cast<StatusIcon*>(self);
  // With menu_on_left_click the primary click opens the menu instead, and no icon event is
  // reported.
  if (me->config_.menu_on_left_click) {
    gtk_menu_popup(GTK_MENU(me->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, GDK_BUTTON_PRIMARY,
                   gtk_get_current_event_time());
    return;
  }
  // GTK reports a left click as one "activate"; it carries no press/release.
  me->on_icon_event_(
      {host::TrayIconEvent::Kind::click, host::MouseButton::left, host::ButtonState::up});
}

gboolean StatusIcon::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  // Only the GDK_2BUTTON_PRESS of the left button becomes a double_click, reported as a down
  // state; the single presses pass on unchanged.
  if (event->type == GDK_2BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    static_cast<StatusIcon*>(self)->on_icon_event_(
        {host::TrayIconEvent::Kind::double_click, host::MouseButton::left, host::ButtonState::down});
  }
  return FALSE;  // GTK goes on to "activate" and "popup-menu"
}

// GTK's button and time are passed on so the popup is tied to that secondary click.
void StatusIcon::on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  auto* me = static_cast<StatusIcon*>(self);
  gtk_menu_popup(GTK_MENU(me->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

}  // namespace wendrix::platform
