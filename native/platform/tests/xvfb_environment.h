// Test helper: GTK (and WebKitGTK) on an Xvfb of the test run's own, started
// once per run, by the test binary that registers this environment:
//   ::testing::AddGlobalTestEnvironment(new XvfbEnvironment("PasteboardTest"));
// Given a suite name, it starts only when a test of that suite is selected, so
// the binary's other tests need no X server. A failure to start is kept in
// `problem` for each test to report as its own failure (an environment's
// failure would only mark the tests skipped).
//
// WebKit's own files (website data, caches) go to a directory of the run, not
// to the user's home.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/tests/store_fixture.h"

namespace wendrix::testing {

class XvfbEnvironment : public ::testing::Environment {
 public:
  // Empty when GTK runs on the fresh Xvfb, else what went wrong.
  static inline std::string problem = "the Xvfb environment was never set up";

  explicit XvfbEnvironment(std::string only_for_suite = {}) : only_for_suite_(std::move(only_for_suite)) {}

  void SetUp() override {
    if (!only_for_suite_.empty() && !suite_selected(only_for_suite_)) return;
    // Before GLib first reads the XDG directories.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const auto dir = files_.path() / name;
      std::filesystem::create_directories(dir);
      setenv(name, dir.c_str(), 1);
    }
    problem = start();
  }

  void TearDown() override {
    if (server_ == 0) return;
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
    g_spawn_close_pid(server_);
    server_ = 0;
  }

 private:
  static bool suite_selected(const std::string& name) {
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
      const auto* suite = unit->GetTestSuite(i);
      if (suite->name() == name && suite->should_run()) return true;
    }
    return false;
  }

  std::string start() {
    // -displayfd picks a free display and writes its number to our pipe.
    // The server dies with this process, even when a test crashes.
    const GSpawnChildSetupFunc die_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    const gchar* argv[] = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24", nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  die_with_parent, nullptr, &server_, nullptr, &out, nullptr, &error)) {
      std::string message = "Cannot start Xvfb: " + std::string(error->message);
      g_error_free(error);
      return message;
    }
    std::string display;
    char c = 0;
    pollfd ready{out, POLLIN, 0};
    while (poll(&ready, 1, 10000) == 1 && read(out, &c, 1) == 1 && c != '\n') display += c;
    close(out);
    if (c != '\n' || display.empty()) return "Xvfb did not report its display";
    setenv("DISPLAY", (":" + display).c_str(), 1);
    // The desktop host speaks X11 only.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return "GTK cannot open display :" + display;
    return "";
  }

  std::string only_for_suite_;
  TempDir files_;
  GPid server_ = 0;
};

}  // namespace wendrix::testing
