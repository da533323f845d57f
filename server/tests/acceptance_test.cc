/*
 * Checks judge_push, which compares the version already kept with a pushed one. A later updated_at
 * gives kStore and an earlier one kReissue; equal times fall back to comparing revisions, and an
 * identical pair gives kSame.
 */
#include "server/acceptance.h"

#include <gtest/gtest.h>

namespace wendrix::server {
namespace {

TEST(Acceptance, LatestUpdatedAtWinsThenGreaterRevision) {
  struct Case {
    RecordVersion kept;
    RecordVersion pushed;
    PushVerdict expected;
  };
  // The first row pushes "r0" over "r1" and is still stored, because updated_at is compared before
  // revision.
  const Case cases[] = {
      {{"2026-01-01T10:00:00.000Z", "r1"}, {"2026-01-01T10:00:00.001Z", "r0"}, PushVerdict::kStore},
      {{"2026-01-01T10:00:00.001Z", "r0"}, {"2026-01-01T10:00:00.000Z", "r9"}, PushVerdict::kReissue},
      {{"2026-01-01T10:00:00.000Z", "aaa"}, {"2026-01-01T10:00:00.000Z", "bbb"}, PushVerdict::kStore},
      {{"2026-01-01T10:00:00.000Z", "bbb"}, {"2026-01-01T10:00:00.000Z", "aaa"}, PushVerdict::kReissue},
      {{"2026-01-01T10:00:00.000Z", "same"}, {"2026-01-01T10:00:00.000Z", "same"}, PushVerdict::kSame},
      // Text order, not time parsing: a later year sorts later.
      {{"2025-12-31T23:59:59.999Z", "r"}, {"2026-01-01T00:00:00.000Z", "r"}, PushVerdict::kStore},
  };
  for (const Case& c : cases) {
    // A failure prints both versions, so the failing row of the table can be told apart.
    EXPECT_EQ(judge_push(c.kept, c.pushed), c.expected) << c.kept.updated_at << " " << c.kept.revision << " vs "
                                                         << c.pushed.updated_at << " " << c.pushed.revision;
  }
}

}  // namespace
}  // namespace wendrix::server
