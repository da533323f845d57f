// The global shortcut through the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts on the session bus), for Wayland
// sessions, where an X11 grab sees the key only while an X11 window has the
// focus. KDE Plasma 6 and GNOME 48 and later offer it.
//
// Binding is asynchronous: CreateSession, then BindShortcuts, each answered
// by a Response signal on its request object. The desktop may ask the user
// first. Every press of the bound shortcut (Activated) calls `on_press`.
// When the portal is missing, answers with an error, or the user declines,
// `on_unavailable` is called once with the reason, and no press follows.
//
// Main thread only; the GLib main loop carries the bus.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "native/host/platform.h"

namespace wendrix::platform {

class ShortcutPortal {
 public:
  using OnPress = std::function<void()>;
  using OnUnavailable = std::function<void(const std::string& reason)>;

  // Starts binding `shortcut`. nullptr, with `reason` set, when the session
  // bus cannot be reached or offers no GlobalShortcuts portal; then nothing
  // is called back.
  static std::unique_ptr<ShortcutPortal> start(const host::Shortcut& shortcut, OnPress on_press,
                                               OnUnavailable on_unavailable, std::string& reason);
  ~ShortcutPortal();
  ShortcutPortal(const ShortcutPortal&) = delete;
  ShortcutPortal& operator=(const ShortcutPortal&) = delete;

  // The shortcut as the portal's trigger description: "ALT+space".
  static std::string trigger(const host::Shortcut& shortcut);

 private:
  ShortcutPortal(GDBusConnection* bus, const host::Shortcut& shortcut, OnPress on_press, OnUnavailable on_unavailable);

  // Calls `method` with `parameters` (whose options carry handle_token
  // `token`) and hands the Response's code and results to `then`.
  void request(const char* method, GVariant* parameters, const std::string& token,
               std::function<void(guint32 code, GVariant* results)> then);
  void create_session();
  void bind(const std::string& session);
  void fail(const std::string& reason);

  struct Pending;

  GDBusConnection* bus_;
  host::Shortcut shortcut_;
  OnPress on_press_;
  OnUnavailable on_unavailable_;
  std::string session_;
  guint activated_subscription_ = 0;
  std::unique_ptr<Pending> pending_;
  GCancellable* cancellable_;
  bool failed_ = false;
};

}  // namespace wendrix::platform
