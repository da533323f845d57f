// The desktop's keyboard events on their way from GDK to GTK, for two things
// neither does on its own:
//
// - Holding keys for a window that is being shown with the focus. Between the
//   global shortcut and the moment the window manager has mapped and focused
//   the quick-task bar, typed keys would go to whichever window had the focus
//   and be lost. The keyboard is grabbed from the shortcut on; every key is
//   kept and handed to the bar, in order, once it has the focus, and only then
//   do new keys reach it directly. A press of the shortcut meanwhile still
//   counts as one.
// - One press of the global shortcut is one press, however long it is held.
//   X11 repeats a held key as further presses (with or without a release in
//   between, depending on detectable auto-repeat); a press counts only after a
//   release of the shortcut's key, or after a pause longer than auto-repeat
//   ever leaves (a release that was never seen must not disable the shortcut).
//
// Main thread only. One per process: it is GDK's event handler while it lives.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <vector>

namespace wendrix::platform {

class KeyRouter {
 public:
  // After gtk_init, on an X11 display.
  KeyRouter();
  ~KeyRouter();
  KeyRouter(const KeyRouter&) = delete;
  KeyRouter& operator=(const KeyRouter&) = delete;

  // The global shortcut: its key and modifiers; `on_press` runs once per
  // physical press.
  void watch_shortcut(guint keycode, GdkModifierType modifiers, std::function<void()> on_press);
  // Every press the shortcut's grab reports, repeats included, with the X
  // server's time of the event.
  void shortcut_key_pressed(guint32 time);

  // Holds the keys typed from now on for `window` (realised, being shown with
  // the focus) until it has the focus, 1.5 s at most. A hold in progress ends
  // first, handing over what it held.
  void hold_keys_for(GtkWidget* window);
  // `window` is being hidden (its keys are handed over now) or destroyed
  // (they are dropped).
  void window_hidden(GtkWidget* window);
  void window_destroyed(GtkWidget* window);

 private:
  struct Hold {
    GtkWidget* window = nullptr;
    std::vector<GdkEvent*> keys;  // copies, in the order typed
    bool grabbed = false;
    gint64 started_us = 0;
    guint poll = 0;
  };

  static void on_gdk_event(GdkEvent* event, gpointer self);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  static gboolean poll_focus(gpointer self);
  void route(GdkEvent* event);
  void shortcut_key_released(guint32 time);
  bool is_shortcut_press(guint keycode, guint state) const;
  // Ends the hold: the keyboard is let go and the kept keys go to `deliver_to`
  // (dropped when null), as if typed there.
  void end_hold(GtkWidget* deliver_to);

  std::optional<guint> shortcut_keycode_;
  GdkModifierType shortcut_modifiers_ = GdkModifierType(0);
  std::function<void()> on_shortcut_;
  bool shortcut_down_ = false;
  guint32 last_press_time_ = 0;
  guint32 last_release_time_ = 0;
  guint32 repeat_delay_ms_ = 660;  // the X server's, read at construction
  bool repeats_have_releases_ = false;  // the server refused detectable auto-repeat
  std::optional<Hold> hold_;
};

}  // namespace wendrix::platform
