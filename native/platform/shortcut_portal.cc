/*
 * Drives the desktop portal's GlobalShortcuts interface over the session bus. start checks
 * synchronously that the interface answers, then CreateSession and BindShortcuts run one after the
 * other as portal requests. Each request is answered by a Response signal on its own request
 * object. Only one request is pending at a time, held in `pending_`; its Response handler runs the
 * continuation, which either starts the next step or reports failure once through fail. Activated
 * signals for the bound session and shortcut id call `on_press_` until a failure. Destruction
 * cancels the outstanding call, drops both subscriptions and closes any session.
 */
#include "native/platform/shortcut_portal.h"

#include <unistd.h>

#include <atomic>
#include <utility>

namespace wendrix::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "wendrix-shortcut";
constexpr int kCallTimeoutMs = 5000;

std::string new_token() {
  // The process id and an atomic counter keep tokens distinct across calls and processes; process
  // 4242's third token is "wendrix4242_2".
  static std::atomic<unsigned> next{0};
  return "wendrix" + std::to_string(getpid()) + "_" + std::to_string(next++);
}

// The request object a call with `token` answers on: the caller's unique
// name without its colon, dots as underscores.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // Skipping the first character drops the colon of the unique name, so ":1.42" becomes "1_42" and
  // the path ends "/request/1_42/<token>".
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string error_text(GError* error) {
  // Takes ownership of `error` and frees it; a null error gives generic text.
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

struct ShortcutPortal::Pending {
  guint subscription = 0;
  std::function<void(guint32, GVariant*)> then;
};

// Modifiers always come in the order CTRL, SHIFT, ALT, LOGO, followed by the key; control plus
// shift with "space" gives "CTRL+SHIFT+space".
std::string ShortcutPortal::trigger(const host::Shortcut& shortcut) {
  std::string out;
  if (shortcut.control) out += "CTRL+";
  if (shortcut.shift) out += "SHIFT+";
  if (shortcut.alt) out += "ALT+";
  if (shortcut.super) out += "LOGO+";
  return out + shortcut.key;
}

std::unique_ptr<ShortcutPortal> ShortcutPortal::start(const host::Shortcut& shortcut, OnPress on_press,
                                                      OnUnavailable on_unavailable, std::string& reason) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // Only these synchronous checks report through `reason`; later failures arrive through
    // `on_unavailable`.
    reason = "no session bus: " + error_text(error);
    return nullptr;
  }
  // The interface is there when its version answers; no portal, or a portal
  // without it, answers an error.
  GVariant* version =
      g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!version) {
    reason = "no GlobalShortcuts portal: " + error_text(error);
    g_object_unref(bus);
    return nullptr;
  }
  g_variant_unref(version);
  // The bus reference taken by g_bus_get_sync now belongs to the portal, and its destructor
  // releases it.
  std::unique_ptr<ShortcutPortal> portal(new ShortcutPortal(bus, shortcut, std::move(on_press), std::move(on_unavailable)));
  // This returns before the portal answers, so a portal that comes back from start may still fail
  // later.
  portal->create_session();
  return portal;
}

ShortcutPortal::ShortcutPortal(GDBusConnection* bus, const host::Shortcut& shortcut, OnPress on_press,
                               OnUnavailable on_unavailable)
    : bus_(bus),
      shortcut_(shortcut),
      on_press_(std::move(on_press)),
      on_unavailable_(std::move(on_unavailable)),
      cancellable_(g_cancellable_new()) {
  // Subscribed for every session on the portal path; the handler filters by `session_`, which
  // stays empty until CreateSession succeeds, so no press counts before then.
  activated_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, kInterface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self) {
        auto* me = static_cast<ShortcutPortal*>(self);
        const char* session = nullptr;
        const char* id = nullptr;
        // The strings are borrowed from `parameters`; the timestamp and options are skipped by
        // passing null.
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (!me->failed_ && me->session_ == session && std::string_view(id) == kShortcutId) me->on_press_();
      },
      this, nullptr);
}

ShortcutPortal::~ShortcutPortal() {
  // Cancelling first makes a call still in flight finish with G_IO_ERROR_CANCELLED, and its
  // callback then returns without touching this object.
  g_cancellable_cancel(cancellable_);
  // Without this, a late Response could reach a destroyed object.
  if (pending_ && pending_->subscription) g_dbus_connection_signal_unsubscribe(bus_, pending_->subscription);
  g_dbus_connection_signal_unsubscribe(bus_, activated_subscription_);
  if (!session_.empty()) {
    // Close is sent without waiting for a reply; the flush makes sure the message leaves before
    // the bus is released.
    g_dbus_connection_call(bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

void ShortcutPortal::fail(const std::string& reason) {
  // Only the first failure is reported, and from then on the Activated handler ignores presses.
  if (failed_) return;
  failed_ = true;
  on_unavailable_(reason);
}

void ShortcutPortal::request(const char* method, GVariant* parameters, const std::string& token,
                             std::function<void(guint32, GVariant*)> then) {
  // Subscribed before the call, so the answer cannot come first.
  pending_ = std::make_unique<Pending>();
  pending_->then = std::move(then);
  const std::string path = request_path(bus_, token);
  pending_->subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection* bus, const char*, const char*, const char*, const char*, GVariant* response, gpointer self) {
        auto* me = static_cast<ShortcutPortal*>(self);
        if (!me->pending_) return;
        // `pending_` is moved out before the continuation runs, so the continuation can start the
        // next request, which sets a new `pending_`.
        auto pending = std::move(me->pending_);
        g_dbus_connection_signal_unsubscribe(bus, pending->subscription);
        guint32 code = 2;
        GVariant* results = nullptr;
        // Portal response codes are 0 for success and 1 for declined by the user; any other value
        // means another failure. The `@` format hands back an owned reference to results.
        g_variant_get(response, "(u@a{sv})", &code, &results);
        pending->then(code, results);
        // The results are released after the continuation, so the continuation must not keep them.
        g_variant_unref(results);
      },
      this, nullptr);
  g_dbus_connection_call(
      bus_, kPortalName, kPortalPath, kInterface, method, parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // A successful reply carries only the request handle; the outcome arrives later in the
        // Response signal.
        if (reply) {
          g_variant_unref(reply);
          return;
        }
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the portal client is gone
        }
        auto* me = static_cast<ShortcutPortal*>(self);
        // After a call error the Response subscription is dropped, so a late Response cannot also
        // run the continuation before the failure is reported.
        if (me->pending_) {
          g_dbus_connection_signal_unsubscribe(me->bus_, me->pending_->subscription);
          me->pending_.reset();
        }
        me->fail(error_text(error));
      },
      this);
}

void ShortcutPortal::create_session() {
  const std::string token = new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  // `handle_token` fixes the request path that request subscribed to, and `session_handle_token`
  // names the session object.
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(new_token().c_str()));
  request("CreateSession", g_variant_new("(a{sv})", &options), token, [this](guint32 code, GVariant* results) {
    const char* session = nullptr;
    // The session handle is read as a string first and, if that fails, as an object path, so
    // either type is accepted.
    if (code == 0 && !g_variant_lookup(results, "session_handle", "&s", &session)) {
      g_variant_lookup(results, "session_handle", "&o", &session);
    }
    if (code != 0 || !session) {
      // A code of 1 is reported as declined; any other nonzero code, or a missing handle, as a
      // failure to create the session.
      fail(code == 1 ? "the desktop declined the session" : "the portal could not create a session");
      return;
    }
    // `session_` is set before binding, so the Activated filter matches and the destructor closes
    // this session.
    session_ = session;
    bind(session_);
  });
}

void ShortcutPortal::bind(const std::string& session) {
  const std::string token = new_token();
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string("Open Wendrix"));
  // The requested trigger is built from the host shortcut by trigger, for example
  // "CTRL+SHIFT+space".
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger(shortcut_).c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &properties);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The empty string is the parent window identifier: no window is named.
  request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options), token,
          [this](guint32 code, GVariant* results) {
            if (code != 0) {
              fail(code == 1 ? "the desktop declined the shortcut" : "the portal could not bind the shortcut");
              return;
            }
            // The portal answers with the shortcuts it bound.
            GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
            bool ours = false;
            if (bound) {
              GVariantIter iter;
              g_variant_iter_init(&iter, bound);
              const char* id = nullptr;
              while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) ours = ours || std::string_view(id) == kShortcutId;
              g_variant_unref(bound);
            }
            // A missing "shortcuts" entry and a list without our id both count as failure.
            if (!ours) fail("the desktop bound no shortcut");
          });
}

}  // namespace wendrix::platform
