/*
 * Tests read_clipboard_update and write_clipboard_text against the fake pasteboard, where each
 * copy raises a change count (the first copy here reads as 2). The host keeps the last seen count
 * in `host.state.last_change_count` and reports text only for a count it has not seen; every
 * change, including images, blank text and secrets, is marked seen when polled.
 */
#include "native/host/clipboard_commands.h"

#include <gtest/gtest.h>

#include "native/host/command_table.h"
#include "native/tests/host_fixture.h"

namespace wendrix::host {
namespace {

class HostClipboard : public HostTest {
 protected:
  nlohmann::ordered_json poll() {
    const auto outcome = command("read_clipboard_update", nlohmann::json::object());
    EXPECT_TRUE(outcome.ok) << outcome.failure;
    return outcome.result;
  }
};

TEST_F(HostClipboard, TheFirstPollReportsWhatIsThereAndAnUnchangedPasteboardIsNotReadAgain) {
  fake.copy_text("hello");
  // The key order in the dump is fixed because the result is an ordered_json.
  EXPECT_EQ(poll().dump(), R"({"changeCount":2,"text":"hello"})");
  const int reads = fake.clipboard_text_reads;
  EXPECT_TRUE(poll().is_null());
  EXPECT_TRUE(poll().is_null());
  EXPECT_EQ(fake.clipboard_text_reads, reads);
  // The secret check runs once per change, not once per poll.
  EXPECT_EQ(fake.clipboard_secret_checks, 1);
}

TEST_F(HostClipboard, NothingOnThePasteboardAnswersNull) { EXPECT_TRUE(poll().is_null()); }

TEST_F(HostClipboard, EachChangeIsReportedOnceWhateverItHolds) {
  fake.copy_image();
  EXPECT_TRUE(poll().is_null());
  fake.copy_text("same");
  EXPECT_EQ(poll(), nlohmann::ordered_json({{"changeCount", 3}, {"text", "same"}}));
  fake.copy_text("same");
  EXPECT_EQ(poll(), nlohmann::ordered_json({{"changeCount", 4}, {"text", "same"}}));
  // Text made only of whitespace is a change but answers null.
  fake.copy_text(" \n\t\r\n ");
  EXPECT_TRUE(poll().is_null());
  const int reads = fake.clipboard_text_reads;
  EXPECT_TRUE(poll().is_null());  // the blank change was recorded as seen
  EXPECT_EQ(fake.clipboard_text_reads, reads);
}

TEST_F(HostClipboard, TextIsReportedUntrimmed) {
  fake.copy_text("  padded line\n");
  EXPECT_EQ(poll()["text"], "  padded line\n");
}

TEST_F(HostClipboard, ASecretFromAPasswordManagerIsNeverReadNorReported) {
  // The second argument marks the copy as a secret; its text is not read even once.
  fake.copy_text("hunter2", true);
  EXPECT_TRUE(poll().is_null());
  EXPECT_EQ(fake.clipboard_text_reads, 0);
  EXPECT_TRUE(poll().is_null());  // seen; not reported later either
  fake.copy_text("public");
  EXPECT_EQ(poll()["text"], "public");
}

TEST_F(HostClipboard, AWrittenTextIsReportedByTheNextPoll) {
  fake.copy_text("before");
  (void)poll();
  const auto outcome = command("write_clipboard_text", {{"text", "written"}});
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_TRUE(outcome.result.is_null());
  EXPECT_EQ(fake.clipboard_text, "written");
  EXPECT_EQ(poll()["text"], "written");
}

TEST_F(HostClipboard, ARefusedWriteFailsAndLeavesTheLastSeenCountAlone) {
  fake.copy_text("before");
  (void)poll();
  fake.refuse_clipboard_writes = true;
  const auto outcome = command("write_clipboard_text", {{"text", "written"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.failure, "failed to write clipboard");
  // The refused write did not move the last seen count; the fake's cleared pasteboard raises the
  // count to 3, which the next poll records.
  EXPECT_EQ(host.state.last_change_count.get(), 2);
  EXPECT_TRUE(poll().is_null());  // the cleared pasteboard: a change, but no text
  EXPECT_EQ(host.state.last_change_count.get(), 3);
}

}  // namespace
}  // namespace wendrix::host
