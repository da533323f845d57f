// The Pasteboard against a real X server (an Xvfb of the test's own) and a
// real other client (xclip).
#include "native/platform/pasteboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "native/platform/tests/iterate_until.h"

namespace wendrix::platform {
namespace {

constexpr const char* kSuite = "PasteboardTest";

// Starts Xvfb and GTK on it, once per run and only when a Pasteboard test is
// selected, so the other tests of this binary need no X server. A failure is
// kept for each Pasteboard test to report as its own (an environment's
// failure would only mark them skipped).
class XvfbEnvironment : public ::testing::Environment {
 public:
  static inline std::string problem;

  void SetUp() override {
    if (pasteboard_selected()) problem = start();
  }

  void TearDown() override {
    if (server_ == 0) return;
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
    g_spawn_close_pid(server_);
  }

 private:
  static bool pasteboard_selected() {
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
      const auto* suite = unit->GetTestSuite(i);
      if (std::string(suite->name()) == kSuite && suite->should_run()) return true;
    }
    return false;
  }

  // Empty when GTK runs on a fresh Xvfb, else what went wrong.
  std::string start() {
    // -displayfd picks a free display and writes its number to our pipe.
    // The server dies with this process, even when a test crashes.
    const GSpawnChildSetupFunc die_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    const gchar* argv[] = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr};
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
    if (!gtk_init_check(nullptr, nullptr)) return "GTK cannot open display :" + display;
    return "";
  }

  GPid server_ = 0;
};

[[maybe_unused]] const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

class PasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(XvfbEnvironment::problem.empty()) << XvfbEnvironment::problem;
    board.emplace();
    ASSERT_TRUE(iterate_until([&] { return board->change_count() > 0; })) << "the first fetch never completed";
  }

  void TearDown() override {
    for (GPid pid : copiers) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
  }

  // Another client takes the CLIPBOARD, offering `content` as `target`
  // (xclip's default target is text) until someone else takes it. -quiet
  // keeps xclip in the foreground, so it is ours to end, but chatty.
  void copy_elsewhere(const std::string& content, const char* target = nullptr) {
    std::vector<const gchar*> argv = {"xclip", "-selection", "clipboard", "-quiet"};
    if (target) argv.insert(argv.end(), {"-t", target});
    argv.push_back(nullptr);
    GPid pid = 0;
    gint in = -1;
    GError* error = nullptr;
    ASSERT_TRUE(
        g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                 static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                          G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                 nullptr, nullptr, &pid, &in, nullptr, nullptr, &error))
        << error->message;
    copiers.push_back(pid);
    ASSERT_EQ(write(in, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(in);
  }

  // Waits until the change count passes `count`.
  bool changed_since(std::int64_t count) {
    return iterate_until([&] { return board->change_count() > count; });
  }

  std::optional<Pasteboard> board;  // made once GTK runs
  std::vector<GPid> copiers;
};

TEST_F(PasteboardTest, TextCopiedByAnotherClientIsReadExactly) {
  for (const std::string text : {"  padded both sides  ", "line one\nline two\n", "ünïcødé ✓ 中文"}) {
    const auto before = board->change_count();
    copy_elsewhere(text);
    ASSERT_TRUE(changed_since(before)) << text;
    EXPECT_FALSE(board->is_secret());
    EXPECT_EQ(board->text(), text);
  }
}

TEST_F(PasteboardTest, CopyingTheSameTextAgainCountsAsAnotherChange) {
  const auto before = board->change_count();
  copy_elsewhere("same");
  ASSERT_TRUE(changed_since(before));
  copy_elsewhere("same");
  ASSERT_TRUE(changed_since(before + 1));
  EXPECT_EQ(board->change_count(), before + 2);
  EXPECT_EQ(board->text(), "same");
}

TEST_F(PasteboardTest, ACopyHintedSecretByAPasswordManagerHasNoText) {
  copy_elsewhere("visible");
  ASSERT_TRUE(changed_since(board->change_count()));
  ASSERT_EQ(board->text(), "visible");

  const auto before = board->change_count();
  copy_elsewhere("secret", "x-kde-passwordManagerHint");
  ASSERT_TRUE(changed_since(before));
  EXPECT_TRUE(board->is_secret());
  EXPECT_EQ(board->text(), std::nullopt);
}

TEST_F(PasteboardTest, WrittenTextIsServedToOtherClientsAndCounted) {
  const auto before = board->change_count();
  ASSERT_TRUE(board->write_text("hello"));

  // xclip waits for our answer, so the loop must run while it reads.
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  const gchar* argv[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                       nullptr, nullptr, &pid, nullptr, &out, nullptr, &error))
      << error->message;
  int status = -1;
  g_child_watch_add(
      pid,
      [](GPid child, gint wait_status, gpointer result) {
        *static_cast<int*>(result) = wait_status;
        g_spawn_close_pid(child);
      },
      &status);
  const bool finished = iterate_until([&] { return status != -1; });
  if (!finished) {
    kill(pid, SIGKILL);  // the watch still writes `status`: let it before returning
    iterate_until([&] { return status != -1; });
  }
  ASSERT_TRUE(finished) << "xclip -o never finished";
  std::string printed;
  char buffer[256];
  for (ssize_t n; (n = read(out, buffer, sizeof(buffer))) > 0;) printed.append(buffer, n);
  close(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
  EXPECT_EQ(printed, "hello");

  ASSERT_TRUE(changed_since(before));
  EXPECT_EQ(board->text(), "hello");
}

}  // namespace
}  // namespace wendrix::platform
