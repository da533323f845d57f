/*
 * Tests the host's autostart commands through HostTest's `command` dispatcher, with the fake's
 * `autostart_entry_file` pointing inside the temporary directory. set_autostart "on" writes a
 * desktop entry whose Exec line is the fake's launcher, "off" removes that file, and get_autostart
 * reads the state back from whatever file is there, so entries written by others count too.
 * Failures answer the system's error text and leave get_autostart reporting off. The last test
 * calls exec_quoted directly.
 */
#include "native/host/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

namespace fs = std::filesystem;

class HostAutostart : public HostTest {
 protected:
  // The entry sits two directories below the temporary directory; neither directory exists until
  // something is written.
  void SetUp() override { fake.autostart_entry_file = temp.path() / "config" / "autostart" / "wendrix.desktop"; }

  // Dereferences the optional path, so it must not be called after the path is reset near the end
  // of the failure test.
  fs::path file() const { return *fake.autostart_entry_file; }

  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  CallOutcome set(const std::string& state) { return command("set_autostart", {{"state", state}}); }

  std::string get() {
    const auto outcome = command("get_autostart", nlohmann::json::object());
    EXPECT_TRUE(outcome.ok);
    return outcome.result.get<std::string>();
  }
};

TEST_F(HostAutostart, OnWritesADesktopEntryThatStartsThisInstallationAndOffRemovesIt) {
  EXPECT_EQ(get(), "off");
  EXPECT_FALSE(fs::exists(file().parent_path()));  // made when first needed

  const auto on = set("on");
  ASSERT_TRUE(on.ok) << on.result.dump();
  EXPECT_EQ(on.result, "on");
  EXPECT_EQ(read(),
            "[Desktop Entry]\nType=Application\nName=Wendrix\nComment=Private local-first workspace\n"
            "Exec=/opt/wendrix/bin/wendrix\nIcon=wendrix\nTerminal=false\nStartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(get(), "on");
  // Again: the entry is rewritten for the installation that runs now.
  fake.launcher = "/usr/lib/wendrix/wendrix";
  ASSERT_TRUE(set("on").ok);
  EXPECT_NE(read().find("\nExec=/usr/lib/wendrix/wendrix\n"), std::string::npos);

  const auto off = set("off");
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(off.result, "off");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(get(), "off");
  // Switching off when no entry exists still succeeds.
  EXPECT_TRUE(set("off").ok);  // nothing to remove is no failure
}

TEST_F(HostAutostart, TheFileIsTheSettingWhoeverWroteIt) {
  const struct {
    const char* name;
    const char* content;
    const char* state;
  } cases[] = {
      {"an entry", "[Desktop Entry]\nType=Application\nExec=wendrix\n", "on"},
      {"hidden by the desktop's settings", "[Desktop Entry]\nExec=wendrix\nHidden=true\n", "off"},
      {"switched off in GNOME", "[Desktop Entry]\nExec=wendrix\nX-GNOME-Autostart-enabled = false\r\n", "off"},
      {"switched on in GNOME", "[Desktop Entry]\nExec=wendrix\nX-GNOME-Autostart-enabled=true\n", "on"},
      {"hidden false", "[Desktop Entry]\nExec=wendrix\nHidden=false\n", "on"},
  };
  fs::create_directories(file().parent_path());
  for (const auto& c : cases) {
    std::ofstream(file(), std::ios::binary) << c.content;
    EXPECT_EQ(get(), c.state) << c.name;
  }
  fs::remove(file());
  // A directory where the entry should be is not an entry, so the state is off.
  fs::create_directories(file());  // a directory in its place reads as off
  EXPECT_EQ(get(), "off");
}

TEST_F(HostAutostart, FailuresAnswerTheirTextAndLeaveTheEntryAsItWas) {
  EXPECT_EQ(set("yes").failure, "unknown autostart state");
  // States are matched case-sensitively: "ON" is refused like "yes".
  EXPECT_FALSE(set("ON").ok);
  EXPECT_FALSE(fs::exists(file().parent_path()));

  // The autostart directory's place is taken by a file.
  fs::create_directories(file().parent_path().parent_path());
  // A plain file takes the place of the autostart directory, so writing the entry fails with the
  // system's text.
  std::ofstream(file().parent_path()) << "not a directory";
  auto outcome = set("on");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure, "Not a directory");
  EXPECT_EQ(get(), "off");
  fs::remove(file().parent_path());

  // An entry that cannot be removed (a non-empty directory in its place).
  fs::create_directories(file() / "inside");
  outcome = set("off");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure, "Directory not empty");

  // With no config location at all, switching on fails and the state reads as off.
  fake.autostart_entry_file.reset();
  EXPECT_EQ(set("on").failure, "config directory unavailable");
  EXPECT_EQ(get(), "off");
}

TEST(AutostartEntry, ExecQuotesProgramsThatNeedIt) {
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/lib/wendrix/wendrix", "/usr/lib/wendrix/wendrix"},
      {"/home/ann/My Apps/wendrix", "\"/home/ann/My Apps/wendrix\""},
      {"/opt/a$b/wendrix", "\"/opt/a\\$b/wendrix\""},
      {"/opt/q\"t`x\\/wendrix", "\"/opt/q\\\"t\\`x\\\\/wendrix\""},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_quoted(c.program), c.exec) << c.program;
}

}  // namespace
}  // namespace wendrix::host
