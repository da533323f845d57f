/*
 * Checks the host command table: its exact command names and argument names in order, that
 * dispatch refuses malformed names and arguments before any command runs, that commands without a
 * value answer JSON null, and that commands' own values and failure texts pass through unchanged.
 * `command` is the fixture's synchronous call, while open_external_url answers through dispatch's
 * callback only once the fake opener has ended.
 */
#include "native/host/command_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "native/host/shortcut_action.h"
#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

class HostCommandTable : public HostTest {
 protected:
  // Tests of this fixture run on a host prepared by set_up_host.
  void SetUp() override { set_up_host(); }
};

TEST(HostCommands, TheTableHoldsExactlyTheElevenCommandsWithTheirArguments) {
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  // Copies names and arguments into plain strings; the vector comparison also checks their order.
  for (const auto& c : host_commands()) table.push_back({std::string(c.name), {c.arguments.begin(), c.arguments.end()}});
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
      {"show_notch", {}},
      {"hide_notch", {}},
      {"hide_quick_task", {}},
      {"queue_quick_task", {"title"}},
      {"get_shortcut_action", {}},
      {"set_shortcut_action", {"action"}},
      {"get_autostart", {}},
      {"set_autostart", {"state"}},
      {"read_clipboard_update", {}},
      {"write_clipboard_text", {"text"}},
      {"open_external_url", {"url"}},
  };
  EXPECT_EQ(table, expected);
}

TEST_F(HostCommandTable, MalformedCallsAreRejectedWithoutRunningAnything) {
  const struct {
    const char* command;
    nlohmann::json args;
    const char* failure;
  } cases[] = {
      {"show_notchx", nlohmann::json::object(), "unknown command \"show_notchx\""},
      {"Show_notch", nlohmann::json::object(), "unknown command \"Show_notch\""},
      {"show-notch", nlohmann::json::object(), "unknown command \"show-notch\""},
      {"", nlohmann::json::object(), "unknown command \"\""},
      {"queue_quick_task", nlohmann::json::object(), "queue_quick_task: missing argument \"title\""},
      {"queue_quick_task", nullptr, "queue_quick_task: missing argument \"title\""},
      {"queue_quick_task", {{"Title", "Buy milk"}}, "queue_quick_task: missing argument \"title\""},
      {"queue_quick_task", {{"title", 5}}, "queue_quick_task: argument \"title\" must be a string"},
      {"queue_quick_task", {{"title", nullptr}}, "queue_quick_task: argument \"title\" must be a string"},
      {"queue_quick_task", {{"title", {"Buy milk"}}}, "queue_quick_task: argument \"title\" must be a string"},
      {"queue_quick_task", {{"title", "Buy milk"}, {"section", "x"}}, "queue_quick_task: unknown argument \"section\""},
      {"show_notch", {{"focus", true}}, "show_notch: unknown argument \"focus\""},
      {"set_shortcut_action", {{"action", true}}, "set_shortcut_action: argument \"action\" must be a string"},
      {"write_clipboard_text", nlohmann::json::array({"text"}), "write_clipboard_text: the arguments must be a JSON object"},
      {"open_external_url", "https://meet.google.com/x", "open_external_url: the arguments must be a JSON object"},
      {"hide_notch", 0, "hide_notch: the arguments must be a JSON object"},
  };
  for (const auto& c : cases) {
    const auto outcome = command(c.command, c.args);
    EXPECT_FALSE(outcome.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(outcome.failure, c.failure) << c.command << " " << c.args.dump();
  }
  // None of the refused calls reached the fake: no calls, events, programs or clipboard access,
  // and the shortcut action kept its default.
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(fake.events.empty());
  EXPECT_TRUE(fake.programs.empty());
  EXPECT_EQ(fake.clipboard_text_reads + fake.clipboard_secret_checks, 0);
  EXPECT_EQ(current_shortcut_action(host), ShortcutAction::quick_task);
}

TEST_F(HostCommandTable, CommandsWithoutAValueAnswerNullNotAnEmptyObject) {
  const struct {
    const char* command;
    nlohmann::json args;
  } cases[] = {
      {"read_clipboard_update", nullptr},  // nothing copied yet; null arguments count as none
      {"show_notch", nlohmann::json::object()},
      {"hide_notch", nlohmann::json::object()},
      {"hide_quick_task", nlohmann::json::object()},
      {"queue_quick_task", {{"title", "Buy milk"}}},
      {"write_clipboard_text", {{"text", "copied"}}},
  };
  for (const auto& c : cases) {
    const auto outcome = command(c.command, c.args);
    ASSERT_TRUE(outcome.ok) << c.command << ": " << outcome.failure;
    EXPECT_EQ(outcome.result.dump(), "null") << c.command;
  }
  // The opener's answer comes when it has ended.
  std::optional<CallOutcome> opened;
  // dispatch answers through the callback; for the opener that happens only when the fake program
  // ends on the next line.
  dispatch(host, "open_external_url", {{"url", "https://calendar.google.com/calendar"}},
           [&opened](CallOutcome outcome) { opened = std::move(outcome); });
  fake.end_program(0);
  ASSERT_TRUE(opened && opened->ok);
  EXPECT_EQ(opened->result.dump(), "null");
}

TEST_F(HostCommandTable, ValuesAndFailureTextsComeFromTheCommands) {
  // A no-argument command also accepts null arguments; its answer is the default action
  // "quick-task".
  auto outcome = command("get_shortcut_action", nullptr);
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.result, "quick-task");

  outcome = command("set_shortcut_action", {{"action", "toggle-window"}});
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_EQ(outcome.result, "toggle-window");

  // An action name outside the known set is refused with the command's own text.
  outcome = command("set_shortcut_action", {{"action", "sometimes"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure, "unknown shortcut action");

  fake.copy_text("copied");
  outcome = command("read_clipboard_update", nlohmann::json::object());
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.result.dump(), R"({"changeCount":2,"text":"copied"})");
}

}  // namespace
}  // namespace wendrix::host
