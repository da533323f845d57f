// The desktop's side of the session bus, played for the desktop tests on a
// private bus: a StatusNotifierWatcher (org.kde.StatusNotifierWatcher, the
// registry that StatusNotifier trays run) and the desktop portal's
// GlobalShortcuts interface (org.freedesktop.portal.Desktop).
//
//   wendrix_fake_desktop_bus [--watcher] [--portal] [--refuse-shortcuts]
//
// It reports on standard output, one line each:
//   ready                                   both names are owned
//   item BUS_NAME OBJECT_PATH               a StatusNotifierItem registered
//   session SESSION_PATH                    a GlobalShortcuts session was created
//   bound ID TRIGGER                        BindShortcuts asked for ID with TRIGGER
//   refused ID                              ... and was answered with an error (--refuse-shortcuts)
// The test presses a bound shortcut by calling
//   org.wendrix.FakePortal.Press(s id) on /org/freedesktop/portal/desktop,
// which emits Activated then Deactivated for the last session, as a desktop
// does on a key press and release.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Only RegisterStatusNotifierItem does work in watcher_call; RegisterStatusNotifierHost returns
// nothing, and of the signals only StatusNotifierItemRegistered is ever emitted.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// Both interfaces share one path and one call handler, so portal_call tells them apart by method
// name alone.
constexpr const char* kPortalXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg name="options" type="a{sv}" direction="in"/><arg name="handle" type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg name="session_handle" type="o" direction="in"/><arg name="shortcuts" type="a(sa{sv})" direction="in"/>
      <arg name="parent_window" type="s" direction="in"/><arg name="options" type="a{sv}" direction="in"/>
      <arg name="request_handle" type="o" direction="out"/>
    </method>
    <signal name="Activated">
      <arg name="session_handle" type="o"/><arg name="shortcut_id" type="s"/><arg name="timestamp" type="t"/>
      <arg name="options" type="a{sv}"/>
    </signal>
    <signal name="Deactivated">
      <arg name="session_handle" type="o"/><arg name="shortcut_id" type="s"/><arg name="timestamp" type="t"/>
      <arg name="options" type="a{sv}"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.wendrix.FakePortal">
    <method name="Press"><arg name="id" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// Request and session paths are built below this path from the caller's tokens, so a client can
// predict them before calling.
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Shared by every callback through its user data; it lives in main's frame for the whole run.
struct State {
  // Set by --refuse-shortcuts; BindShortcuts then answers with code 2 instead of binding.
  bool refuse_shortcuts = false;
  // Each entry is the bus name followed directly by the object path, in registration order, with
  // duplicates kept.
  std::vector<std::string> items;
  // The path of the latest CreateSession; each new session replaces it, and Press signals for it.
  std::string session;
  // Names still to be acquired; "ready" is printed when this drops to zero.
  int names_wanted = 0;
};

// Flushes after each line so a reader sees it at once even when stdout is a pipe or file, where
// stdio buffers fully.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The sender's unique name as the portal writes it into object paths.
std::string path_part(const char* sender) {
  // ":1.42" becomes "1_42": the leading colon is dropped and each dot replaced, since neither may
  // appear in an object path element.
  std::string out = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : out) {
    if (c == '.') c = '_';
  }
  return out;
}

// A missing key gives the fallback; the found string is copied before the borrowed pointer can go
// stale.
std::string option_string(GVariant* options, const char* key, const char* fallback) {
  const char* value = nullptr;
  if (g_variant_lookup(options, key, "&s", &value)) return value;
  return fallback;
}

// Broadcast, with no destination, from the request's path; results must be a new floating variant,
// which the '@' format consumes.
void respond(GDBusConnection* bus, const std::string& request, guint32 code, GVariant* results) {
  g_dbus_connection_emit_signal(bus, nullptr, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), nullptr);
}

void watcher_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An object path names the item on the caller's connection; a bus name
    // names the item at the usual path.
    std::string name = service[0] == '/' ? sender : service;
    // A call with ":1.7" registers ":1.7/StatusNotifierItem"; a call with "/tray/item" from ":1.7"
    // registers ":1.7/tray/item".
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    state->items.push_back(name + path);
    // The reply goes out before the signal, so a caller waiting on the call has its answer first.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", (name + path).c_str()), nullptr);
    say("item " + name + " " + path);
    return;
  }
  // Every other watcher method succeeds with no effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                           gpointer data) {
  auto* state = static_cast<State*>(data);
  // Built fresh on each read, so it reflects every registration so far.
  if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : state->items) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }
  // Always claims a host is registered, so a client sees a tray present; every other property,
  // ProtocolVersion included, reads 0.
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

void portal_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  // The caller's escaped unique name forms the middle of both request and session paths.
  const std::string who = path_part(sender);
  if (std::strcmp(method, "CreateSession") == 0) {
    // Child 0 of the (a{sv}) tuple is the options dictionary; the returned reference is dropped
    // below.
    GVariant* options = g_variant_get_child_value(parameters, 0);
    // Without handle_token the request path ends in "t", without session_handle_token the session
    // ends in "s"; sender ":1.42" with token "abc" gives
    // /org/freedesktop/portal/desktop/request/1_42/abc.
    const std::string request = std::string(kPortalPath) + "/request/" + who + "/" +
                                option_string(options, "handle_token", "t");
    state->session = std::string(kPortalPath) + "/session/" + who + "/" +
                     option_string(options, "session_handle_token", "s");
    g_variant_unref(options);
    // The Response follows the reply at once, so a client that subscribes only after the reply
    // misses it; subscribing to the path derived from its token beforehand catches it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    // The session path goes back as a plain string under "session_handle".
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(state->session.c_str()));
    respond(bus, request, 0, g_variant_builder_end(&results));
    say("session " + state->session);
    return;
  }
  if (std::strcmp(method, "BindShortcuts") == 0) {
    const char* session = nullptr;
    GVariant* shortcuts = nullptr;
    const char* parent = nullptr;
    GVariant* options = nullptr;
    // The '&' values borrow from parameters, while the '@' values are new references, dropped at
    // the end.
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
    const std::string request = std::string(kPortalPath) + "/request/" + who + "/" +
                                option_string(options, "handle_token", "t");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    std::vector<std::string> lines;
    // Each properties is a new reference, dropped at the end of the loop body; id borrows from
    // shortcuts.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      // The trigger is echoed from the client's preferred_trigger without mapping; a shortcut
      // without one is bound with an empty trigger, and its "bound" line ends in a space.
      const std::string trigger = option_string(properties, "preferred_trigger", "");
      // Lines are printed only after the Response, so a test that sees "bound" or "refused" knows
      // the answer has already been emitted.
      lines.push_back(std::string(state->refuse_shortcuts ? "refused " : "bound ") + id +
                      (state->refuse_shortcuts ? "" : " " + trigger));
      GVariantBuilder answer;
      g_variant_builder_init(&answer, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&answer, "{sv}", "description",
                            g_variant_new_string(option_string(properties, "description", "").c_str()));
      g_variant_builder_add(&answer, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
      g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&answer));
      g_variant_unref(properties);
    }
    GVariant* bound_list = g_variant_builder_end(&bound);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    if (state->refuse_shortcuts) {
      // Sinking then unreffing frees the floating list that a refusal never sends.
      g_variant_unref(g_variant_ref_sink(bound_list));
      // Code 2, with empty results, is the portal's answer for a failure other than the user
      // cancelling.
      respond(bus, request, 2, g_variant_builder_end(&results));
    } else {
      // The builder takes the floating bound_list as the variant under "shortcuts".
      g_variant_builder_add(&results, "{sv}", "shortcuts", bound_list);
      respond(bus, request, 0, g_variant_builder_end(&results));
    }
    g_variant_unref(shortcuts);
    g_variant_unref(options);
    for (const auto& line : lines) say(line);
    return;
  }
  if (std::strcmp(method, "Press") == 0) {
    const char* id = nullptr;
    g_variant_get(parameters, "(&s)", &id);
    // Emitted for whatever id was given, bound or not, on the latest session, with timestamp 0 and
    // empty options.
    for (const char* signal : {"Activated", "Deactivated"}) {
      g_dbus_connection_emit_signal(bus, nullptr, kPortalPath, "org.freedesktop.portal.GlobalShortcuts", signal,
                                    g_variant_new("(ost@a{sv})", state->session.c_str(), id, guint64(0),
                                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                    nullptr);
    }
    // The reply follows both signals, so when Press returns to the test both are already emitted.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // Any method name not matched above gets the standard UnknownMethod error.
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant* portal_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
  // Every property read, version included, gives 1.
  return g_variant_new_uint32(1);
}

void export_object(GDBusConnection* bus, const char* xml, const char* path, GDBusInterfaceMethodCallFunc call,
                   GDBusInterfaceGetPropertyFunc get, State* state) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // Static storage gives each registered interface its own vtable slot that outlives this call;
  // the shown calls use three of the four slots.
  static GDBusInterfaceVTable vtables[4];
  static int used = 0;
  // Each interface in the node is registered at the same path with the same handlers and state.
  for (GDBusInterfaceInfo** info = node->interfaces; *info; ++info) {
    GDBusInterfaceVTable& vtable = vtables[used++];
    vtable = {call, get, nullptr, {nullptr}};
    g_dbus_connection_register_object(bus, path, *info, &vtable, state, nullptr, nullptr);
  }
  // Safe to drop because registration keeps its own reference to each interface info.
  g_dbus_node_info_unref(node);
}

}  // namespace

// Flags may come in any order; an unknown argument exits with status 2, a missing session bus with
// 1.
int main(int argc, char** argv) {
  State state;
  bool watcher = false;
  bool portal = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--watcher") watcher = true;
    else if (arg == "--portal") portal = true;
    else if (arg == "--refuse-shortcuts") state.refuse_shortcuts = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  GError* error = nullptr;
  // Whichever session bus the environment names; the tests run this on a private one.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  // Each name is counted before it is requested, and the acquired callback runs only from the main
  // loop, so "ready" waits until every requested name is owned.
  auto own = [&](const char* name) {
    ++state.names_wanted;
    g_bus_own_name_on_connection(
        bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) {
          if (--static_cast<State*>(data)->names_wanted == 0) say("ready");
        },
        [](GDBusConnection*, const char* lost, gpointer) {
          // Losing or failing to get a name ends the process with status 1, so a test never sees
          // "ready" from a half-owned bus.
          std::fprintf(stderr, "could not own %s\n", lost);
          std::exit(1);
        },
        &state, nullptr);
  };
  // Objects are exported before their names are requested, so a client that sees a name finds its
  // objects already there.
  if (watcher) {
    export_object(bus, kWatcherXml, "/StatusNotifierWatcher", watcher_call, watcher_property, &state);
    own("org.kde.StatusNotifierWatcher");
  }
  if (portal) {
    export_object(bus, kPortalXml, kPortalPath, portal_call, portal_property, &state);
    own("org.freedesktop.portal.Desktop");
  }
  // With neither flag nothing is owned, and "ready" is printed at once.
  if (state.names_wanted == 0) say("ready");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing here quits the loop; the process runs until it is ended from outside or loses a name.
  g_main_loop_run(loop);
  return 0;
}
