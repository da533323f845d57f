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
#include "native/platform/tests/xvfb_environment.h"

namespace wendrix::platform {
namespace {

using testing::XvfbEnvironment;

// Xvfb and GTK start only when a PasteboardTest test is selected. A start failure is kept in
// `problem` for SetUp to report.
[[maybe_unused]] const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment("PasteboardTest"));

class PasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `problem` is empty only when GTK runs on the fresh Xvfb. Otherwise every test fails here
    // with the reason.
    ASSERT_TRUE(XvfbEnvironment::problem.empty()) << XvfbEnvironment::problem;
    board.emplace();
    // The count is still 0 until the board's first fetch of the clipboard completes. Tests measure
    // later changes from the value it has then.
    ASSERT_TRUE(iterate_until([&] { return board->change_count() > 0; })) << "the first fetch never completed";
  }

  void TearDown() override {
    // Each xclip started by copy_elsewhere stays in the foreground until it loses the selection,
    // so each is ended, reaped and its pid handle closed.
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
    // xclip takes the content from its stdin. Closing the pipe ends that input.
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
  // Surrounding spaces, embedded and trailing newlines and non-ASCII UTF-8 must all come back byte
  // for byte.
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
  // Identical text still counts. The count goes from before to before+1, then to before+2, exactly
  // two changes.
  ASSERT_TRUE(changed_since(before + 1));
  EXPECT_EQ(board->change_count(), before + 2);
  EXPECT_EQ(board->text(), "same");
}

TEST_F(PasteboardTest, ACopyHintedSecretByAPasswordManagerHasNoText) {
  copy_elsewhere("visible");
  ASSERT_TRUE(changed_since(board->change_count()));
  ASSERT_EQ(board->text(), "visible");

  const auto before = board->change_count();
  // With this target offered, the copy is secret: text() gives nullopt even though the previous
  // copy had text.
  copy_elsewhere("secret", "x-kde-passwordManagerHint");
  ASSERT_TRUE(changed_since(before));
  EXPECT_TRUE(board->is_secret());
  EXPECT_EQ(board->text(), std::nullopt);
}

TEST_F(PasteboardTest, WrittenTextIsServedToOtherClientsAndCounted) {
  const auto before = board->change_count();
  // This process now owns the CLIPBOARD. The xclip -o below reads from it.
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
  // The child watch writes `status` from the loop. iterate_until keeps the loop running meanwhile,
  // which also lets this process answer xclip's request.
  const bool finished = iterate_until([&] { return status != -1; });
  if (!finished) {
    kill(pid, SIGKILL);  // the watch still writes `status`: let it before returning
    iterate_until([&] { return status != -1; });
  }
  ASSERT_TRUE(finished) << "xclip -o never finished";
  std::string printed;
  char buffer[256];
  // Reads until EOF. xclip has exited by now, so its end of the pipe is closed and the loop ends.
  for (ssize_t n; (n = read(out, buffer, sizeof(buffer))) > 0;) printed.append(buffer, n);
  close(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
  EXPECT_EQ(printed, "hello");

  // Our own write counts as a change too, and text() reads it back.
  ASSERT_TRUE(changed_since(before));
  EXPECT_EQ(board->text(), "hello");
}

}  // namespace
}  // namespace wendrix::platform
