/*
 * Tests how the host opens external links. Dispatching open_external_url checks the URL against an
 * allow-list and, only when it passes, starts `xdg-open` with it through the fake, answering when
 * that opener ends. external_url_allowed also takes a demo-page prefix, which demo_page_prefix
 * leaves empty in this build. The process-runner tests run real programs: start_program returns a
 * process id without waiting, and run_program_and_wait answers the exit status, 128 plus the
 * signal number for a killed program, or the system's error text when the program cannot start.
 */
#include "native/host/external_links.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <optional>

#include "native/host/command_table.h"
#include "native/host/process_runner.h"
#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

class HostExternalLinks : public HostTest {
 protected:
  // Asks to open `url`; the answer lands in `answer` whenever it comes.
  void open(const std::string& url) {
    // Cleared first, so an answer left from an earlier call is never taken for this one.
    answer.reset();
    dispatch(host, "open_external_url", {{"url", url}}, [this](CallOutcome outcome) { answer = std::move(outcome); });
  }

  std::optional<CallOutcome> answer;
};

TEST_F(HostExternalLinks, OnlyTheThreeGooglePrefixesOpenByteForByte) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=x&scope=y", true},
      {"https://calendar.google.com/calendar/r/week/2026/12/7?pli=1", true},
      {"https://meet.google.com/abc-defg-hij", true},
      {"https://calendar.google.com/", true},
      {"http://calendar.google.com/calendar", false},
      {"HTTPS://calendar.google.com/calendar", false},
      {"https://Calendar.google.com/calendar", false},
      {"https://CALENDAR.GOOGLE.COM/", false},
      {"https://calendar.google.com", false},
      {"https://calendar.google.com.evil.example/", false},
      {"https://calendar.google.com@evil.example/", false},
      {"https://calendar.google.com:443/", false},
      {"https://www.google.com/calendar", false},
      {"https://google.com/", false},
      {"https://mail.google.com/", false},
      {" https://calendar.google.com/", false},
      {"https:/calendar.google.com/", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Cleared per case so each one counts only the programs it started.
    fake.programs.clear();
    open(c.url);
    if (c.allowed) {
      ASSERT_EQ(fake.programs.size(), 1u) << c.url;
      // The URL is handed to `xdg-open` as a separate argument, unchanged.
      EXPECT_EQ(fake.programs[0], (std::vector<std::string>{"xdg-open", c.url}));
      fake.end_program(0);
      ASSERT_TRUE(answer) << c.url;
      EXPECT_TRUE(answer->ok) << c.url;
      EXPECT_TRUE(answer->result.is_null()) << c.url;
    } else {
      ASSERT_TRUE(answer) << c.url;  // at once
      EXPECT_FALSE(answer->ok) << c.url;
      EXPECT_EQ(answer->failure, "external URL is not allowed") << c.url;
      EXPECT_TRUE(fake.programs.empty()) << c.url;  // refused before anything runs
    }
  }
}

TEST(ExternalUrlAllowList, TheDemoPageOpensOnlyAtTheGivenServersAddress) {
  // The demo prefix combines a server address and port with kDemoCalendarPage; only URLs beginning
  // with it pass.
  const std::string prefix = "http://127.0.0.1:8787" + std::string(kDemoCalendarPage);
  const struct {
    const char* url;
    bool with_prefix;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8787/api/google/demo/?state=abc", true, true},
      {"http://127.0.0.1:8787/api/google/demo/?state=abc", false, false},  // not a development build
      {"http://127.0.0.1:8788/api/google/demo/?state=abc", true, false},
      {"http://localhost:8787/api/google/demo/?state=abc", true, false},
      {"http://127.0.0.1:8787/api/google/status/", true, false},
      {"http://127.0.0.1:8787/api/google/demo/../status/", true, false},
      {"http://127.0.0.1:8787.evil.example/api/google/demo/?", true, false},
      {"https://calendar.google.com/calendar", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(external_url_allowed(c.url, c.with_prefix ? prefix : ""), c.allowed) << c.url << " " << c.with_prefix;
  }
  // This build is not a development build.
  EXPECT_EQ(demo_page_prefix(), "");
}

// The opener's result decides the answer: exit 0 succeeds, any other status, including 143 for a
// killed opener, gives the generic failure, and a start failure passes on its own text.
TEST_F(HostExternalLinks, TheOpenersOutcomeDecidesTheAnswer) {
  const struct {
    const char* name;
    Result<int> program;
    bool ok;
    const char* failure;
  } cases[] = {
      {"exit 0", 0, true, ""},
      {"exit 3", 3, false, "failed to open external URL"},
      {"killed", 143, false, "failed to open external URL"},
      {"not installed", Result<int>::failure("No such file or directory"), false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    open("https://meet.google.com/abc");
    // Nothing is answered, and nothing waits, while the opener runs.
    EXPECT_FALSE(answer) << c.name;
    EXPECT_EQ(fake.running_programs(), 1u) << c.name;
    fake.end_program(c.program);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->ok, c.ok) << c.name;
    EXPECT_EQ(answer->failure, c.failure) << c.name;
  }
}

TEST_F(HostExternalLinks, OtherCommandsAnswerWhileAnOpenerRuns) {
  set_up_host();
  open("https://calendar.google.com/calendar");
  open("https://meet.google.com/abc");
  // Both openers run at once, and commands issued meanwhile answer right away.
  EXPECT_EQ(fake.running_programs(), 2u);
  const auto action = command("get_shortcut_action", nlohmann::json::object());
  ASSERT_TRUE(action.ok);
  EXPECT_EQ(action.result, "quick-task");
  EXPECT_TRUE(command("hide_notch", nlohmann::json::object()).ok);
  fake.end_program(0);
  fake.end_program(1);
  // Both callbacks write `answer`, so after both end it holds the one that ended second, with
  // status 1.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->failure, "failed to open external URL");
}

TEST(HostProcessRunner, StartingReturnsBeforeTheProgramEnds) {
  HostTempDir dir;
  // The program loops until this file exists, so an exit status of 7 shows that start_program
  // returned while it was still running.
  const auto gate = dir.path() / "gate";
  // The program waits for a file that is only made after start_program returned.
  const auto started = start_program({"sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; exit 7", "sh",
                                      gate.string()});
  ASSERT_TRUE(started.ok()) << started.failure_text();
  std::ofstream(gate) << "go";
  int status = 0;
  ASSERT_EQ(waitpid(started.value(), &status, 0), started.value());
  EXPECT_EQ(exit_status_of(status), 7);
}

TEST(HostProcessRunner, RunsWithoutAShellAndAnswersTheExitStatus) {
  // `true` and `false` give their exit statuses 0 and 1 directly.
  EXPECT_EQ(run_program_and_wait({"true"}).value(), 0);
  EXPECT_EQ(run_program_and_wait({"false"}).value(), 1);
  // Each argument arrives whole and unexpanded: a shell would split, expand
  // and glob these.
  const std::string tricky = "a b; $(echo x) * `id` \"q\" 'r'";
  // `test` compares its operands as strings, so it succeeds only if each argument arrived as one
  // unchanged word.
  EXPECT_EQ(run_program_and_wait({"test", tricky, "=", tricky}).value(), 0);
  EXPECT_EQ(run_program_and_wait({"test", tricky, "=", "a"}).value(), 1);
}

TEST(HostProcessRunner, ASignalIsANonZeroStatus) {
  const auto killed = run_program_and_wait({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed.ok());
  // SIGTERM is signal 15, so a killed program answers 128 + 15.
  EXPECT_EQ(killed.value(), 128 + 15);
}

TEST(HostProcessRunner, AProgramThatCannotStartAnswersTheSystemsText) {
  const auto missing = run_program_and_wait({"wendrix-no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure_text(), "No such file or directory");
  HostTempDir dir;
  const auto plain_file = dir.path() / "notes.txt";
  std::ofstream(plain_file) << "not a program\n";
  // Leaving the file without execute permission makes starting it fail with "Permission denied".
  std::filesystem::permissions(plain_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto not_executable = run_program_and_wait({plain_file.string()});
  ASSERT_FALSE(not_executable.ok());
  EXPECT_EQ(not_executable.failure_text(), "Permission denied");
}

}  // namespace
}  // namespace wendrix::host
