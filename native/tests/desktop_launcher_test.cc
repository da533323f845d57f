// `wendrix` keeps the desktop application in an executable of its own: the
// script front must not load GTK or WebKitGTK, and a missing desktop
// executable is a clear error, not a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/tests/store_fixture.h"
#include "native/tests/cli_runner.h"

namespace wendrix {
namespace {

TEST(DesktopLauncher, TheScriptFrontLinksNeitherGtkNorWebKit) {
  testing::TempDir dir;
  const auto listing = dir.path() / "ldd.txt";
  const std::string cmd = "ldd " + testing::quote(WENDRIX_BINARY) + " >" + listing.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string libraries = testing::slurp(listing);
  ASSERT_NE(libraries.find("libsqlite3"), std::string::npos) << libraries;  // the listing is real
  for (const char* gui : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libgdk-3"}) {
    EXPECT_EQ(libraries.find(gui), std::string::npos) << gui << " is linked:\n" << libraries;
  }
}

TEST(DesktopLauncher, AMissingDesktopExecutableIsAClearError) {
  testing::TempDir dir;
  // A copy of `wendrix` alone, without `wendrix-desktop` beside it.
  const auto lone = dir.path() / "bin" / "wendrix";
  std::filesystem::create_directories(lone.parent_path());
  std::filesystem::copy_file(WENDRIX_BINARY, lone);
  const auto err = dir.path() / "err.txt";
  const std::string cmd = testing::quote(lone.string()) + " --data-dir " + testing::quote((dir.path() / "data").string()) +
                          " 2>" + err.string();
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string message = testing::slurp(err);
  EXPECT_NE(message.find("Cannot start the desktop application " + (lone.parent_path() / "wendrix-desktop").string()),
            std::string::npos)
      << message;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << "nothing is created when the application cannot start";
}

}  // namespace
}  // namespace wendrix
