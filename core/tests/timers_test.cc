// The timers of the store's loop: the manual ones tests move by hand, and the
// real ones on an Asio loop (run until they have done what is asked, never
// for a fixed time).
#include "core/timers.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <string>
#include <vector>

namespace wendrix {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1767225600000;  // 2026-01-01T00:00:00.000Z

TEST(ManualTimers, CallbacksFallDueInDeadlineOrderWithTheClockAtTheirDeadline) {
  ManualClock clock(kStart);
  ManualTimers timers(clock);
  std::vector<std::string> calls;
  auto note = [&](std::string name) {
    return [&calls, &clock, name] { calls.push_back(name + "@" + std::to_string(clock.now_ms() - kStart)); };
  };
  auto tick = timers.every(300ms, note("every300"));
  auto once = timers.after(500ms, note("after500"));
  auto tie = timers.after(600ms, note("after600"));

  timers.advance(299ms);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(clock.now_ms(), kStart + 299);
  timers.advance(1001ms);
  // At 600 both fall due: the repeating one was re-armed after `tie` was made.
  EXPECT_EQ(calls, (std::vector<std::string>{"every300@300", "after500@500", "after600@600", "every300@600",
                                             "every300@900", "every300@1200"}));
  EXPECT_EQ(clock.now_ms(), kStart + 1300);
  EXPECT_EQ(timers.running(), 1u) << "one-shot timers end after their call";
}

TEST(ManualTimers, DestroyingAHandleStopsItsTimerEvenFromItsOwnCallback) {
  ManualClock clock(kStart);
  ManualTimers timers(clock);
  int ticks = 0;
  std::unique_ptr<Timer> tick;
  tick = timers.every(100ms, [&] {
    if (++ticks == 3) tick.reset();
  });
  auto cancelled = timers.after(50ms, [] { ADD_FAILURE() << "a cancelled timer was called"; });
  cancelled.reset();
  timers.advance(1s);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(timers.running(), 0u);
}

TEST(ManualTimers, ATimerMadeByACallbackFiresWithinTheSameAdvance) {
  ManualClock clock(kStart);
  ManualTimers timers(clock);
  std::vector<std::int64_t> at;
  std::unique_ptr<Timer> second;
  auto first = timers.after(100ms, [&] {
    at.push_back(clock.now_ms() - kStart);
    second = timers.after(100ms, [&] { at.push_back(clock.now_ms() - kStart); });
  });
  timers.advance(250ms);
  EXPECT_EQ(at, (std::vector<std::int64_t>{100, 200}));
}

TEST(LoopTimers, RepeatUntilTheHandleIsDestroyedAndThenLeaveTheLoopIdle) {
  asio::io_context io;
  LoopTimers timers(io.get_executor());
  int ticks = 0;
  std::unique_ptr<Timer> tick;
  tick = timers.every(1ms, [&] {
    if (++ticks == 3) tick.reset();
  });
  // run() returns only when no wait is pending: the cancelled timer left none.
  io.run();
  EXPECT_EQ(ticks, 3);
}

TEST(LoopTimers, AOneShotTimerRunsOnceAndACancelledOneNever) {
  asio::io_context io;
  LoopTimers timers(io.get_executor());
  int once = 0;
  auto fired = timers.after(1ms, [&] { ++once; });
  auto cancelled = timers.after(1ms, [] { ADD_FAILURE() << "a cancelled timer was called"; });
  cancelled.reset();
  io.run();
  EXPECT_EQ(once, 1);
}

}  // namespace
}  // namespace wendrix
