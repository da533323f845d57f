#include "native/platform/gtk_platform.h"

#include <gdk/gdkx.h>
#include <keybinder.h>
// Xlib's macro would turn host::Status into host::int.
#undef Status

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "core/settings_file.h"
#include "native/host/autostart.h"
#include "native/host/process_runner.h"
#include "native/icons/app_icon.h"
#include "native/platform/key_router.h"
#include "native/platform/outside_clicks.h"
#include "native/platform/pasteboard.h"
#include "native/platform/shortcut_portal.h"
#include "native/platform/tray.h"

namespace wendrix::platform {
namespace {

using host::Point;
using host::Rect;
using host::Status;

GdkMonitor* primary_monitor(GdkDisplay* display) {
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

Rect rect_of(const GdkRectangle& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

// "<Alt>space" from {alt, key "space"}.
std::string accelerator(const host::Shortcut& shortcut) {
  std::string out;
  if (shortcut.control) out += "<Control>";
  if (shortcut.shift) out += "<Shift>";
  if (shortcut.alt) out += "<Alt>";
  if (shortcut.super) out += "<Super>";
  return out + shortcut.key;
}

// "Alt+Space" from {alt, key "space"}: the key as a Linux keyboard names it.
std::string keys_name(const host::Shortcut& shortcut) {
  std::string out;
  if (shortcut.control) out += "Ctrl+";
  if (shortcut.shift) out += "Shift+";
  if (shortcut.alt) out += "Alt+";
  if (shortcut.super) out += "Super+";
  std::string key = shortcut.key;
  if (!key.empty()) key[0] = char(std::toupper(static_cast<unsigned char>(key[0])));
  return out + key;
}

// The label a window was created with.
const std::string& label_of(GtkWidget* window) {
  return *static_cast<std::string*>(g_object_get_data(G_OBJECT(window), "wendrix-label"));
}

// The value of _NET_WM_DESKTOP that means "every desktop".
constexpr guint32 kAllDesktops = 0xFFFFFFFF;

}  // namespace

GtkPlatform::GtkPlatform(WebShell::OnMessage on_message, OnPageLoading on_page_loading)
    : web_(std::move(on_message)), on_page_loading_(std::move(on_page_loading)) {
  keys_ = std::make_unique<KeyRouter>();
  pasteboard_ = std::make_unique<Pasteboard>();
  const IconImage icon = default_window_icon();
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(pixels);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

GtkPlatform::~GtkPlatform() {
  shortcut_portal_.reset();
  keys_.reset();
  outside_clicks_.reset();
  if (!shortcut_accelerator_.empty()) keybinder_unbind_all(shortcut_accelerator_.c_str());
  tray_.reset();
  for (auto& [label, window] : windows_) {
    web_.forget_view(window.view);
    gtk_widget_destroy(window.window);
  }
  windows_.clear();
  pasteboard_.reset();
}

GtkPlatform::Window* GtkPlatform::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

double GtkPlatform::flip_axis() {
  GdkMonitor* primary = primary_monitor(gdk_display_get_default());
  if (!primary) return 0;
  GdkRectangle r;
  gdk_monitor_get_geometry(primary, &r);
  return r.y + r.height;
}

// --- Application -----------------------------------------------------------

Status GtkPlatform::become_accessory_app() {
  // X11 has no application-wide Dock entry: each overlay keeps itself out of
  // taskbars and pagers (set_workspace_behaviour).
  return Status::success();
}

host::Result<std::optional<Rect>> GtkPlatform::primary_display() {
  GdkMonitor* primary = primary_monitor(gdk_display_get_default());
  if (!primary) return std::optional<Rect>();
  GdkRectangle r;
  gdk_monitor_get_geometry(primary, &r);
  return std::optional<Rect>(host::flip_y(rect_of(r), flip_axis()));
}

std::optional<std::filesystem::path> GtkPlatform::config_dir() {
  try {
    return wendrix::config_dir();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> GtkPlatform::autostart_file() {
  try {
    // config_dir() is $XDG_CONFIG_HOME/app.wendrix.client.
    return wendrix::config_dir().parent_path() / "autostart" / "wendrix.desktop";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string GtkPlatform::launch_command() {
  // The launcher lies beside this program (an installation, or a build tree).
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "wendrix";
  return host::exec_quoted((self.parent_path() / "wendrix").string());
}

void GtkPlatform::exit_process(int status) {
  // The loop ends now; the caller closes the store before the process exits.
  exit_status_ = status;
  gtk_main_quit();
}

// --- Threads and time ------------------------------------------------------

bool GtkPlatform::is_main_thread() { return main_.is_main_thread(); }

Status GtkPlatform::post_to_main_thread(std::function<void()> work) {
  if (main_.post(std::move(work))) return Status::success();
  return Status::failure("the main loop is no longer running");
}

std::chrono::steady_clock::time_point GtkPlatform::now() { return std::chrono::steady_clock::now(); }

void GtkPlatform::start_timer(std::chrono::milliseconds delay, std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// --- Windows ---------------------------------------------------------------

Status GtkPlatform::create_window(const host::WindowConfig& config) {
  if (find(config.label)) return Status::failure("a window labelled \"" + config.label + "\" already exists");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return Status::failure("cannot create the window \"" + config.label + "\"");
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, config.title.c_str());
  // Tests and window rules find a window by its role.
  gtk_window_set_role(w, config.label.c_str());
  gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width > 0 && config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width);
    hints.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w, config.decorations);
  if (config.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }
  gtk_window_set_keep_above(w, config.always_on_top);
  if (config.all_workspaces) gtk_window_stick(w);
  if (config.top_left) {
    const Point p = host::flip_y(*config.top_left, flip_axis());
    gtk_window_move(w, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  }

  WebKitWebView* view = web_.create_view(config.page, config.transparent);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // The page is loaded while the window is still hidden, so it is ready when shown.
  gtk_widget_realize(window);

  auto* label = new std::string(config.label);
  g_object_set_data_full(G_OBJECT(view), "wendrix-label", label, [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loading, WebKitLoadEvent event, gpointer self) {
                     if (event != WEBKIT_LOAD_STARTED) return;
                     const auto* name = static_cast<std::string*>(g_object_get_data(G_OBJECT(loading), "wendrix-label"));
                     static_cast<GtkPlatform*>(self)->on_page_loading_(*name);
                   }),
                   this);
  // A window closed from outside (the window manager) is hidden, never destroyed.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  // What the X server shows, whoever asked (the host, the window manager).
  g_object_set_data_full(G_OBJECT(window), "wendrix-label", new std::string(config.label),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* mapped, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkPlatform*>(self)->set_shown(label_of(mapped), true);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "unmap-event", G_CALLBACK(+[](GtkWidget* mapped, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkPlatform*>(self)->set_shown(label_of(mapped), false);
                     return FALSE;
                   }),
                   this);

  g_signal_connect(view, "map", G_CALLBACK(+[](GtkWidget* mapped, gpointer self) {
                     GtkWidget* toplevel = gtk_widget_get_toplevel(mapped);
                     Window* placed = static_cast<GtkPlatform*>(self)->find(label_of(toplevel));
                     if (!placed || !placed->held_position) return;
                     hold_x11_position(toplevel, std::nullopt);
                     placed->held_position = false;
                   }),
                   this);

  windows_.emplace(config.label, Window{window, view, false});
  if (config.visible) gtk_widget_show(window);
  return Status::success();
}

bool GtkPlatform::has_window(std::string_view label) { return find(label) != nullptr; }

void GtkPlatform::set_shown(const std::string& label, bool shown) {
  const bool before = !shown_.empty();
  if (shown) {
    shown_.insert(label);
  } else {
    shown_.erase(label);
  }
  if (before != !shown_.empty() && on_shown_changed_) on_shown_changed_(!shown_.empty());
}

Status GtkPlatform::destroy_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return Status::failure("there is no window \"" + std::string(label) + "\"");
  const std::string name = it->first;
  keys_->window_destroyed(it->second.window);
  web_.forget_view(it->second.view);
  gtk_widget_destroy(it->second.window);
  windows_.erase(it);
  set_shown(name, false);  // no unmap-event comes for a destroyed window
  return Status::success();
}

void GtkPlatform::set_overlay_style(std::string_view label, const host::OverlayStyle& style) {
  Window* w = find(label);
  if (!w) return;
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_keep_above(window, style.level == host::WindowLevel::above_all);
  // An overlay is not a document window: no taskbar entry, no pager, no Alt-Tab.
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  // Opacity, shadow and animations are the compositor's on X11; the window's
  // RGBA visual (chosen at creation) makes it non-opaque where the page is.
  if (GdkWindow* gdk = gtk_widget_get_window(w->window)) {
    if (style.ignores_mouse) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
  }
}

void GtkPlatform::set_workspace_behaviour(std::string_view label, host::WorkspaceBehaviour behaviour) {
  Window* w = find(label);
  if (!w) return;
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  if (behaviour == host::WorkspaceBehaviour::all_workspaces) {
    gtk_window_stick(window);
  } else {
    gtk_window_unstick(window);
    // Ordering front brings it to the desktop the user is on.
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (gdk && GDK_IS_X11_WINDOW(gdk) && gtk_widget_get_visible(w->window)) {
      gdk_x11_window_move_to_current_desktop(gdk);
    }
  }
}

bool GtkPlatform::is_visible(std::string_view label) {
  Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool GtkPlatform::is_on_active_workspace(std::string_view label) {
  Window* w = find(label);
  if (!w || !gtk_widget_get_visible(w->window)) return false;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return true;
  const guint32 desktop = gdk_x11_window_get_desktop(gdk);
  if (desktop == kAllDesktops) return true;
  return desktop == gdk_x11_screen_get_current_desktop(gdk_window_get_screen(gdk));
}

void GtkPlatform::set_alpha(std::string_view label, double alpha) {
  if (Window* w = find(label)) gtk_widget_set_opacity(w->window, alpha);
}

void GtkPlatform::order_front_regardless(std::string_view label) {
  Window* w = find(label);
  if (!w) return;
  if (!gtk_widget_get_visible(w->window)) {
    // Mapped without taking focus from whoever has it.
    gtk_window_set_focus_on_map(GTK_WINDOW(w->window), FALSE);
    gtk_widget_show(w->window);
  }
  if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_raise(gdk);
}

void GtkPlatform::make_key_and_order_front(std::string_view label) {
  Window* w = find(label);
  if (!w) return;
  gtk_window_set_focus_on_map(GTK_WINDOW(w->window), TRUE);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // The server's current time is newer than any user action, so window
  // managers with focus-stealing prevention let the focus move.
  const guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  if (gdk && gtk_widget_get_visible(w->window)) {
    // Shown already (perhaps with its map request still on the way): a second
    // map request would make Weston place it anew, so only raise and focus.
    gdk_window_raise(gdk);
    gdk_window_focus(gdk, time);
    return;
  }
  gtk_window_present_with_time(GTK_WINDOW(w->window), time);
}

Status GtkPlatform::order_out(std::string_view label) {
  if (Window* w = find(label)) {
    keys_->window_hidden(w->window);
    gtk_widget_hide(w->window);
  }
  return Status::success();
}

void GtkPlatform::hold_keys_for(std::string_view label) {
  if (Window* w = find(label)) keys_->hold_keys_for(w->window);
}

void GtkPlatform::set_top_left(std::string_view label, Point top_left) {
  Window* w = find(label);
  if (!w) return;
  const Point p = host::flip_y(top_left, flip_axis());
  const int x = static_cast<int>(std::lround(p.x));
  const int y = static_cast<int>(std::lround(p.y));
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  if (!gtk_widget_get_mapped(w->window)) {
    w->held_position = true;
    hold_x11_position(w->window, Point{double(x), double(y)});
  }
}

// Some window managers (Weston's under XWayland) answer a client's request to
// move its window by putting it where they like, and honour only the position
// the X window has when its map request arrives. So an unmapped window being
// placed is made override-redirect and the X server moves it there without
// asking the window manager. It becomes an ordinary window again when GTK maps
// its child, just before GTK sends its own move request and the map request
// in one go: Weston reads both before its answer to the move comes back, and
// takes the position the window still has. Window managers that honour
// requests (Openbox, Mutter, KWin) see the same position either way.
void GtkPlatform::hold_x11_position(GtkWidget* window, std::optional<Point> top_left) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk) || gdk_window_is_visible(gdk)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = top_left ? True : False;
  XChangeWindowAttributes(display, xid, CWOverrideRedirect, &attributes);
  if (top_left) XMoveWindow(display, xid, static_cast<int>(top_left->x), static_cast<int>(top_left->y));
}

std::optional<Rect> GtkPlatform::window_screen(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!gdk) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return host::flip_y(rect_of(r), flip_axis());
}

// --- Screens and pointer ---------------------------------------------------

std::vector<Rect> GtkPlatform::screens() {
  GdkDisplay* display = gdk_display_get_default();
  const double axis = flip_axis();
  std::vector<Rect> out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    out.push_back(host::flip_y(rect_of(r), axis));
  }
  return out;
}

std::optional<Rect> GtkPlatform::main_screen() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  // The window manager's active window (_NET_ACTIVE_WINDOW) holds the keyboard focus.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkWindow* active = gdk_screen_get_active_window(gdk_display_get_default_screen(display));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (active) {
    monitor = gdk_display_get_monitor_at_window(display, active);
    g_object_unref(active);
  }
  if (!monitor) monitor = primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return host::flip_y(rect_of(r), flip_axis());
}

Point GtkPlatform::pointer_location() {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return host::flip_y(Point{double(x), double(y)}, flip_axis());
}

// --- Pages -----------------------------------------------------------------

void GtkPlatform::evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

namespace {
// A message for the page's receiver (JSON is an expression); a page that has
// not started yet has no receiver.
std::string receive_script(const std::string& message_json) {
  return "window.__wendrixReceive?.(" + message_json + ")";
}
}  // namespace

void GtkPlatform::deliver_to_page(std::string_view label, const std::string& message_json) {
  if (Window* w = find(label)) evaluate(w->view, receive_script(message_json));
}

host::Status GtkPlatform::emit_event(std::string_view name, const nlohmann::ordered_json& payload) {
  const nlohmann::ordered_json message = {{"channel", "host"}, {"name", name}, {"payload", payload}};
  const std::string script =
      receive_script(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  for (auto& [label, window] : windows_) evaluate(window.view, script);
  return Status::success();
}

Status GtkPlatform::run_script(std::string_view label, std::string_view script) {
  Window* w = find(label);
  if (!w) return Status::failure("there is no window \"" + std::string(label) + "\"");
  evaluate(w->view, std::string(script));
  return Status::success();
}

// --- Pasteboard ------------------------------------------------------------

std::int64_t GtkPlatform::pasteboard_change_count() { return pasteboard_->change_count(); }
bool GtkPlatform::pasteboard_is_secret() { return pasteboard_->is_secret(); }
std::optional<std::string> GtkPlatform::pasteboard_text() { return pasteboard_->text(); }
bool GtkPlatform::write_pasteboard_text(std::string_view text) { return pasteboard_->write_text(text); }

// --- Shortcut, tray, outside clicks ----------------------------------------

namespace {

// A Wayland session, where this X11 client runs under XWayland.
bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (display && *display);
}

void notice(const std::string& line) { std::cerr << "Wendrix: " << line << std::endl; }

}  // namespace

Status GtkPlatform::register_global_shortcut(const host::Shortcut& shortcut,
                                             std::function<void(host::ShortcutState)> handler) {
  shortcut_handler_ = std::move(handler);
  if (!wayland_session()) return grab_shortcut(shortcut, std::nullopt);
  // Wayland: the portal delivers the shortcut whatever has the focus; the X11
  // grab is what is left when it cannot.
  std::string reason;
  shortcut_portal_ = ShortcutPortal::start(
      shortcut, [this] { shortcut_handler_(host::ShortcutState::pressed); },
      [this, shortcut](const std::string& why) {
        (void)grab_shortcut(shortcut, "the desktop's global shortcut portal did not bind it: " + why);
      },
      reason);
  if (shortcut_portal_) return Status::success();
  return grab_shortcut(shortcut, "this Wayland desktop offers no global shortcut portal: " + reason);
}

Status GtkPlatform::grab_shortcut(const host::Shortcut& shortcut, const std::optional<std::string>& wayland) {
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    initialised = true;
  }
  const std::string keys = accelerator(shortcut);
  // keybinder reports presses only, the auto-repeat of a held key included;
  // the key router tells one press from its repeats.
  const guint keycode = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                                         gdk_keyval_from_name(shortcut.key.c_str()));
  guint modifiers = 0;
  if (shortcut.shift) modifiers |= GDK_SHIFT_MASK;
  if (shortcut.control) modifiers |= GDK_CONTROL_MASK;
  if (shortcut.alt) modifiers |= GDK_MOD1_MASK;
  if (shortcut.super) modifiers |= GDK_MOD4_MASK;
  keys_->watch_shortcut(keycode, GdkModifierType(modifiers),
                        [this] { shortcut_handler_(host::ShortcutState::pressed); });
  const bool bound = keybinder_bind_full(
      keys.c_str(),
      [](const char*, void* self) {
        static_cast<GtkPlatform*>(self)->keys_->shortcut_key_pressed(keybinder_get_current_event_time());
      },
      this, nullptr);
  if (wayland) {
    // Never a failed start: the tray icon and a second start still open the panel.
    notice(keys_name(shortcut) + (bound ? " works only while an X11 window has the focus"
                                        : " is unavailable (another program holds it)") +
           " (" + *wayland + "); the tray icon or starting wendrix again opens the panel");
    if (bound) shortcut_accelerator_ = keys;
    return Status::success();
  }
  if (!bound) {
    return Status::failure("the global shortcut " + keys +
                           " could not be registered: another program holds it (a window manager or desktop "
                           "shortcut, for instance)");
  }
  shortcut_accelerator_ = keys;
  return Status::success();
}

Status GtkPlatform::install_tray_icon(const host::TrayConfig& config,
                                      std::function<void(std::string_view item_id)> on_menu_item,
                                      std::function<void(const host::TrayIconEvent&)> on_icon_event) {
  // The StatusNotifier host reads the icon's image from a file of the runtime directory.
  std::optional<std::filesystem::path> icon_dir;
  if (const char* runtime = g_get_user_runtime_dir(); runtime && *runtime) {
    icon_dir = std::filesystem::path(runtime) / "wendrix" / "tray";
  }
  tray_ = std::make_unique<Tray>(config, default_window_icon(), std::move(icon_dir), std::move(on_menu_item),
                                 std::move(on_icon_event));
  return Status::success();
}

bool GtkPlatform::inside_own_window(double x, double y) {
  auto holds = [x, y](const GdkRectangle& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
  for (auto& [label, window] : windows_) {
    GdkWindow* gdk = gtk_widget_get_window(window.window);
    if (!gdk || !gtk_widget_get_visible(window.window)) continue;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    if (holds(frame)) return true;
  }
  GdkRectangle tray;
  return tray_ && tray_->area(tray) && holds(tray);
}

void GtkPlatform::install_outside_click_monitor(std::function<void()> on_click) {
  if (outside_clicks_) return;
  on_outside_click_ = std::move(on_click);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = primary_monitor(display);
  outside_clicks_ = OutsideClicks::start(gdk_display_get_name(display), monitor ? gdk_monitor_get_scale_factor(monitor) : 1,
                                         main_, [this](double x, double y) {
                                           // Presses in this application's own windows are its own.
                                           if (!inside_own_window(x, y)) on_outside_click_();
                                         });
}

void GtkPlatform::run_program(const std::vector<std::string>& argv, std::function<void(host::Result<int>)> on_exit) {
  auto started = host::start_program(argv);
  if (!started.ok()) {
    // Answered from the loop, as an exit would be.
    (void)post_to_main_thread([on_exit = std::move(on_exit), text = started.failure_text()] {
      on_exit(host::Result<int>::failure(text));
    });
    return;
  }
  // GLib reaps the child and calls back on the main loop; nothing waits for it.
  using OnExit = std::function<void(host::Result<int>)>;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, started.value(),
      [](GPid, gint wait_status, gpointer data) { (*static_cast<OnExit*>(data))(host::exit_status_of(wait_status)); },
      new OnExit(std::move(on_exit)), [](gpointer data) { delete static_cast<OnExit*>(data); });
}

}  // namespace wendrix::platform
