#include "native/platform/key_router.h"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>

namespace wendrix::platform {
namespace {

// Auto-repeat never leaves a gap longer than its delay; past it (plus room
// for scheduling) a press is a new one, even if its release went unseen.
constexpr guint32 kRepeatSlackMs = 200;
// The window manager has mapped and focused a window long before this.
constexpr gint64 kHoldLimitUs = 1'500'000;
constexpr guint kFocusPollMs = 4;

constexpr guint kShortcutModifiers = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK;

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
GdkSeat* seat() { return gdk_display_get_default_seat(gdk_display_get_default()); }

// A key event of the core protocol as GDK would have made it.
GdkEvent* key_event_from(const XKeyEvent& x) {
  GdkEvent* event = gdk_event_new(x.type == KeyPress ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  const gint group = XkbGroupForCoreState(x.state);
  guint keyval = GDK_KEY_VoidSymbol;
  gdk_keymap_translate_keyboard_state(keymap, x.keycode, GdkModifierType(x.state), group, &keyval, nullptr, nullptr,
                                      nullptr);
  event->key.time = static_cast<guint32>(x.time);
  event->key.state = x.state;
  event->key.keyval = keyval;
  event->key.hardware_keycode = static_cast<guint16>(x.keycode);
  event->key.group = static_cast<guint8>(group);
  event->key.is_modifier = gdk_x11_keymap_key_is_modifier(keymap, x.keycode);
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat()));
  if (GList* keyboards = gdk_seat_get_slaves(seat(), GDK_SEAT_CAPABILITY_KEYBOARD)) {
    gdk_event_set_source_device(event, GDK_DEVICE(keyboards->data));
    g_list_free(keyboards);
  }
  return event;
}

}  // namespace

KeyRouter::KeyRouter() {
  // Held keys then repeat as presses without releases in between (GDK asks
  // for the same; not every server grants it, hence the pause rule too).
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(x_display(), True, &detectable);
  repeats_have_releases_ = !detectable;
  unsigned delay = 0;
  unsigned interval = 0;
  if (XkbGetAutoRepeatRate(x_display(), XkbUseCoreKbd, &delay, &interval) && delay > 0) repeat_delay_ms_ = delay;
  gdk_event_handler_set(&KeyRouter::on_gdk_event, this, nullptr);
  gdk_window_add_filter(gdk_get_default_root_window(), &KeyRouter::on_root_event, this);
}

KeyRouter::~KeyRouter() {
  end_hold(nullptr);
  gdk_window_remove_filter(gdk_get_default_root_window(), &KeyRouter::on_root_event, this);
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

void KeyRouter::watch_shortcut(guint keycode, GdkModifierType modifiers, std::function<void()> on_press) {
  shortcut_keycode_ = keycode;
  shortcut_modifiers_ = GdkModifierType(modifiers & kShortcutModifiers);
  on_shortcut_ = std::move(on_press);
}

void KeyRouter::shortcut_key_pressed(guint32 time) {
  const bool repeat = (shortcut_down_ && guint32(time - last_press_time_) <= repeat_delay_ms_ + kRepeatSlackMs) ||
                      // Without detectable auto-repeat a repeat is a release and a press of the same instant.
                      (repeats_have_releases_ && last_release_time_ != 0 && time == last_release_time_);
  shortcut_down_ = true;
  last_press_time_ = time;
  if (!repeat && on_shortcut_) on_shortcut_();
}

void KeyRouter::shortcut_key_released(guint32 time) {
  shortcut_down_ = false;
  last_release_time_ = time;
}

bool KeyRouter::is_shortcut_press(guint keycode, guint state) const {
  return shortcut_keycode_ && keycode == *shortcut_keycode_ && (state & kShortcutModifiers) == guint(shortcut_modifiers_);
}

void KeyRouter::on_gdk_event(GdkEvent* event, gpointer self) { static_cast<KeyRouter*>(self)->route(event); }

// Key events that reach the root window come from a grab of this process:
// the shortcut's own (its key's release) or a hold's (everything typed).
// They are core events, which GDK does not translate.
GdkFilterReturn KeyRouter::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* router = static_cast<KeyRouter*>(self);
  const auto* x = static_cast<const XEvent*>(xevent);
  if (x->type != KeyPress && x->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = x->xkey;
  if (router->shortcut_keycode_ && key.keycode == *router->shortcut_keycode_) {
    if (x->type == KeyRelease && router->shortcut_down_) {
      router->shortcut_key_released(static_cast<guint32>(key.time));
      return GDK_FILTER_CONTINUE;
    }
    // The shortcut's grab reports it (repeats included) to its callback.
    if (x->type == KeyPress && router->is_shortcut_press(key.keycode, key.state)) return GDK_FILTER_CONTINUE;
  }
  if (!router->hold_) return GDK_FILTER_CONTINUE;
  router->hold_->keys.push_back(key_event_from(key));
  return GDK_FILTER_REMOVE;
}

void KeyRouter::route(GdkEvent* event) {
  if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
    const GdkEventKey& key = event->key;
    if (shortcut_keycode_ && key.hardware_keycode == *shortcut_keycode_ && event->type == GDK_KEY_RELEASE &&
        shortcut_down_) {
      shortcut_key_released(key.time);
      if (hold_) return;  // letting go of the shortcut is not typing
    }
    // Between letting go of the keyboard and the focus reaching GTK, keys
    // already come to the window; they queue behind the held ones.
    if (hold_) {
      hold_->keys.push_back(gdk_event_copy(event));
      return;
    }
  } else if (hold_ && event->type == GDK_FOCUS_CHANGE && event->focus_change.in) {
    gpointer widget = nullptr;
    gdk_window_get_user_data(event->focus_change.window, &widget);
    if (widget == hold_->window) {
      gtk_main_do_event(event);
      end_hold(hold_->window);
      return;
    }
  }
  gtk_main_do_event(event);
}

void KeyRouter::hold_keys_for(GtkWidget* window) {
  if (hold_) end_hold(hold_->window);
  Hold hold;
  hold.window = window;
  hold.started_us = g_get_monotonic_time();
  // Until the window has the focus, keys come here rather than to whichever
  // window has it. A core grab of the root window: the window itself is not
  // mapped yet, and this process already holds the shortcut's core grab,
  // which only a grab of the same kind may take over. Another program's grab
  // (a window manager's) refuses it; keys then wait only from the moment they
  // reach this application.
  hold.grabbed = XGrabKeyboard(x_display(), gdk_x11_get_default_root_xwindow(), False, GrabModeAsync, GrabModeAsync,
                               CurrentTime) == GrabSuccess;
  hold.poll = g_timeout_add(kFocusPollMs, &KeyRouter::poll_focus, this);
  hold_ = std::move(hold);
}

// While the keyboard is grabbed GDK reports no focus change; the X server's
// input focus says when the window manager has focused the window. Letting go
// then makes GDK report the focus, and route() hands the keys over.
gboolean KeyRouter::poll_focus(gpointer self) {
  auto* router = static_cast<KeyRouter*>(self);
  if (!router->hold_) return G_SOURCE_REMOVE;
  Hold& hold = *router->hold_;
  if (g_get_monotonic_time() - hold.started_us > kHoldLimitUs) {
    hold.poll = 0;
    router->end_hold(hold.window);
    return G_SOURCE_REMOVE;
  }
  if (hold.grabbed) {
    GdkWindow* gdk = gtk_widget_get_window(hold.window);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x_display(), &focus, &revert);
    if (gdk && GDK_IS_X11_WINDOW(gdk) && focus == GDK_WINDOW_XID(gdk)) {
      XUngrabKeyboard(x_display(), CurrentTime);
      hold.grabbed = false;
    }
  } else if (gtk_window_has_toplevel_focus(GTK_WINDOW(hold.window))) {
    // It had the focus already (no change to report).
    hold.poll = 0;
    router->end_hold(hold.window);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void KeyRouter::window_hidden(GtkWidget* window) {
  if (hold_ && hold_->window == window) end_hold(window);
}

void KeyRouter::window_destroyed(GtkWidget* window) {
  if (hold_ && hold_->window == window) end_hold(nullptr);
}

void KeyRouter::end_hold(GtkWidget* deliver_to) {
  if (!hold_) return;
  Hold hold = std::move(*hold_);
  hold_.reset();
  if (hold.poll) g_source_remove(hold.poll);
  if (hold.grabbed) XUngrabKeyboard(x_display(), CurrentTime);
  GdkWindow* target = deliver_to ? gtk_widget_get_window(deliver_to) : nullptr;
  // Delivered before any later event is read, so nothing typed later overtakes them.
  for (GdkEvent* key : hold.keys) {
    if (target) {
      g_set_object(&key->key.window, target);
      gtk_main_do_event(key);
    }
    gdk_event_free(key);
  }
}

}  // namespace wendrix::platform
