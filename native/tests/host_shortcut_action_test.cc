/*
 * Checks how the shortcut action is kept in a "shortcut-action" file under the configuration
 * directory. It covers the reading rules and the fallback to quick-task, and how the set command
 * trims, validates and rewrites the file. It also covers which failures are reported while the new
 * action still takes effect. The fixture reads and writes the file's raw bytes itself and reads
 * the live action through the get_shortcut_action command. This lets each test check the file and
 * the in-memory state apart.
 */
#include "native/host/shortcut_action.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "native/host/command_table.h"
#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

namespace fs = std::filesystem;

class HostShortcutActionFile : public HostTest {
 protected:
  // The configuration directory is dereferenced here, so callers must have one set.
  fs::path file() const { return *fake.configuration_dir / "shortcut-action"; }

  // Creates the directories first, so a test can plant bytes before the host has written anything.
  void write(const std::string& bytes) {
    fs::create_directories(*fake.configuration_dir);
    std::ofstream(file(), std::ios::binary) << bytes;
  }

  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Any failure of the command also fails the test, and the result must be a JSON string.
  std::string get() {
    const auto outcome = command("get_shortcut_action", nlohmann::json::object());
    EXPECT_TRUE(outcome.ok);
    return outcome.result.get<std::string>();
  }
};

TEST_F(HostShortcutActionFile, TheFileIsInTheConfigurationDirectory) {
  EXPECT_EQ(shortcut_action_file(host), fake.configuration_dir.value() / "shortcut-action");
  fake.configuration_dir.reset();
  EXPECT_EQ(shortcut_action_file(host), std::nullopt);
}

// Only "toggle-window" after trimming surrounding whitespace counts. Case, separator, repetition,
// a NUL, invalid UTF-8 and emptiness all fall back to quick-task.
TEST_F(HostShortcutActionFile, ContentReadsAsToggleWindowOnlyWhenItNamesIt) {
  const struct {
    const char* name;
    std::string bytes;
    const char* action;
  } cases[] = {
      {"exact", "toggle-window", "toggle-window"},
      {"with a line end", "toggle-window\n", "toggle-window"},
      {"with spaces and CRLF", "  toggle-window \r\n", "toggle-window"},
      {"quick-task", "quick-task", "quick-task"},
      {"underscore", "toggle_window", "quick-task"},
      {"capital", "Toggle-window", "quick-task"},
      {"twice", "toggle-window toggle-window", "quick-task"},
      {"with a NUL", std::string("toggle-window\0", 14), "quick-task"},
      {"not UTF-8", "toggle-window\xff", "quick-task"},
      {"empty", "", "quick-task"},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    // Resetting to quick_task before each load means a toggle-window result can only come from the
    // file, not from the previous case.
    store_shortcut_action(host, ShortcutAction::quick_task);
    load_shortcut_action(host);
    EXPECT_EQ(get(), c.action) << c.name;
  }
}

TEST_F(HostShortcutActionFile, AMissingUnreadableOrUnresolvableFileLoadsAsQuickTask) {
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no file", [] {}},
      {"a directory in its place", [&] { fs::create_directories(file()); }},
      {"no configuration directory", [&] { fake.configuration_dir.reset(); }},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Storing toggle_window first makes the fallback visible: quick-task can then only come from
    // the load.
    store_shortcut_action(host, ShortcutAction::toggle_window);
    load_shortcut_action(host);
    EXPECT_EQ(get(), "quick-task") << c.name;
  }
}

TEST_F(HostShortcutActionFile, SetUpLoadsTheStoredAction) {
  write("toggle-window");
  set_up_host();
  EXPECT_EQ(get(), "toggle-window");
}

// The result, the file and the live action all hold the trimmed name. Leading tabs and trailing
// line ends are removed the same way as spaces.
TEST_F(HostShortcutActionFile, SettingTrimsAndWritesExactlyTheName) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"  toggle-window\n", "toggle-window"},
      {"quick-task", "quick-task"},
      {"\ttoggle-window", "toggle-window"},
  };
  for (const auto& c : cases) {
    const auto outcome = command("set_shortcut_action", {{"action", c.given}});
    ASSERT_TRUE(outcome.ok) << outcome.failure;
    EXPECT_EQ(outcome.result, c.stored);
    EXPECT_EQ(read(), c.stored);  // replaced whole: no line end, no leftover of a longer name
    EXPECT_EQ(get(), c.stored);
  }
  // The last name stored is "toggle-window", 13 bytes, so the size shows the file was overwritten
  // rather than appended to.
  EXPECT_EQ(read().size(), 13u);
}

TEST_F(HostShortcutActionFile, SettingCreatesTheMissingDirectories) {
  // Neither the configuration directory nor its parent exists yet, so the set must create the
  // whole chain.
  ASSERT_FALSE(fs::exists(fake.configuration_dir->parent_path()));
  ASSERT_TRUE(set_shortcut_action(host, "toggle-window").ok());
  EXPECT_EQ(read(), "toggle-window");
}

TEST_F(HostShortcutActionFile, AnUnknownNameChangesNothing) {
  write("toggle-window");
  load_shortcut_action(host);
  // Whitespace-only input trims to empty and is refused like any other unknown name. The file and
  // the live action stay as they were.
  for (const char* given : {"Toggle-window", "toggle_window", "QUICK-TASK", "", "  ", "toggle-window2"}) {
    const auto outcome = command("set_shortcut_action", {{"action", given}});
    EXPECT_FALSE(outcome.ok) << given;
    EXPECT_EQ(outcome.failure, "unknown shortcut action") << given;
    EXPECT_EQ(get(), "toggle-window") << given;
    EXPECT_EQ(read(), "toggle-window") << given;
  }
}

// A write failure makes the command fail with the system's error text. The live action has already
// been switched.
TEST_F(HostShortcutActionFile, AFailedWriteReportsTheSystemsTextAndKeepsTheNewAction) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* failure;
  } cases[] = {
      {"no configuration directory", [&] { fake.configuration_dir.reset(); }, "config directory unavailable"},
      {"a file where a directory should be",
       [&] {
         // A regular file named blocker sits where a directory must be created, so creating the
         // directories fails.
         std::ofstream(temp.path() / "blocker") << "x";
         fake.configuration_dir = temp.path() / "blocker" / "app.wendrix.client";
       },
       "Not a directory"},
      {"a directory where the file should be",
       [&] {
         // A directory is made at the file's own path, so opening it for writing fails.
         fake.configuration_dir = temp.path() / "other" / "app.wendrix.client";
         fs::create_directories(file());
       },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Starting every case from quick_task makes a toggle-window result prove the in-memory change
    // happened.
    store_shortcut_action(host, ShortcutAction::quick_task);
    const auto outcome = command("set_shortcut_action", {{"action", "toggle-window"}});
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
    EXPECT_EQ(get(), "toggle-window") << c.name;  // in effect until the next start
  }
}

}  // namespace
}  // namespace wendrix::host
