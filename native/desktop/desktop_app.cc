#include "native/desktop/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <iostream>

#include "native/desktop/page_channels.h"
#include "native/desktop/shown_windows.h"
#include "native/host/app_config.h"
#include "native/host/setup.h"
#include "native/pages/store_runtime.h"
#include "native/platform/gtk_platform.h"
#include "native/platform/single_instance.h"

namespace wendrix {
namespace {

int fail(const std::string& text) {
  std::cerr << "Wendrix: " << text << std::endl;
  return 1;
}

}  // namespace

int run_desktop(const DesktopOptions& options) {
  std::unique_ptr<platform::SingleInstance> instance;
  try {
    instance = platform::SingleInstance::claim(platform::SingleInstance::default_dir());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!instance) return 0;  // the running instance shows its panel

  // The global shortcut, the outside-click monitor and window placement speak X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the X11 display (is DISPLAY set?). Without a display, `wendrix serve` "
                "serves Wendrix to a browser.");
  }
  g_set_prgname("wendrix");
  g_set_application_name(std::string(host::kProductName).c_str());

  OpenWorkspace workspace;
  try {
    workspace = open_workspace(resolve_data_dir(options.data_dir));
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  // The tick syncs only while a window is shown; GTK's loop carries the
  // network monitor's reports.
  StoreRuntime runtime(workspace);
  std::unique_ptr<desktop::PageChannels> channels;
  auto gtk = std::make_unique<platform::GtkPlatform>(
      [&channels](std::string_view channel, nlohmann::json message, platform::PageReply reply) {
        channels->on_message(channel, std::move(message), std::move(reply));
      },
      [&channels](std::string_view label) { channels->on_page_loading(label); });
  host::Host host(*gtk);
  channels = std::make_unique<desktop::PageChannels>(
      runtime, host,
      [&gtk](std::string_view label, const std::string& message) { gtk->deliver_to_page(label, message); });
  desktop::follow_shown_windows(*gtk, runtime);

  int status = 0;
  // The shell creates the declared window, then set-up runs.
  if (auto created = gtk->create_window(host::main_window_config()); !created.ok()) {
    status = fail("error while building Wendrix: " + created.failure_text());
  } else if (auto setup = host::run_setup(host); !setup.ok()) {
    status = fail(setup.failure_text());
  } else {
    instance->listen([&host] { host::on_reopen_request(host); });
    for (int signal : {SIGINT, SIGTERM}) {
      g_unix_signal_add(signal, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      }, nullptr);
    }
    gtk_main();
    status = gtk->exit_status();
  }

  gtk->on_shown_changed(nullptr);
  // Answers still owed to pages are handed to the main thread, whose work is
  // dropped with the platform.
  runtime.shutdown();
  gtk.reset();
  channels.reset();
  instance.reset();
  return status;
}

}  // namespace wendrix
