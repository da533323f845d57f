/*
 * Implements Timers twice: LoopTimers waits on Asio steady timers, and ManualTimers keeps
 * deadlines on a ManualClock and fires them only inside advance. A loop timer's state is shared by
 * its handle and by the lambda of its pending wait, so the wait can still complete after the
 * handle is gone. The handle's destructor sets the state's cancelled flag and cancels the Asio
 * timer, and a repeating wait re-arms only after its callback has returned. Manual timers are
 * entries in a vector of shared pointers; a handle marks its entry cancelled, and advance sweeps
 * those out and fires the earliest due entry, one at a time.
 */
#include "core/timers.h"

#include <asio/steady_timer.hpp>

#include <algorithm>

namespace wendrix {
namespace {

// The state of one loop timer, shared by its handle and its pending wait: the
// wait may still be queued after the handle is gone.
struct LoopTimerState {
  LoopTimerState(const asio::any_io_executor& loop, std::chrono::milliseconds every, std::function<void()> cb)
      : timer(loop), interval(every), callback(std::move(cb)) {}
  asio::steady_timer timer;
  std::chrono::milliseconds interval;  // zero: once
  std::function<void()> callback;
  // Set by the handle's destructor, and by a one-shot just before its callback runs.
  bool cancelled = false;
};

void wait_for_next(const std::shared_ptr<LoopTimerState>& state, std::chrono::milliseconds delay) {
  state->timer.expires_after(delay);
  // The lambda holds its own shared_ptr, so the state outlives the handle until the wait
  // completes.
  state->timer.async_wait([state](const asio::error_code& ec) {
    // ec covers a wait aborted by cancel(); the flag covers a completion that was already queued
    // when the handle was destroyed, which cancel() can no longer abort.
    if (ec || state->cancelled) return;
    const bool repeats = state->interval.count() > 0;
    if (!repeats) state->cancelled = true;
    state->callback();
    // The callback may have destroyed the handle.
    if (repeats && !state->cancelled) wait_for_next(state, state->interval);
  });
}

class LoopTimer final : public Timer {
 public:
  explicit LoopTimer(std::shared_ptr<LoopTimerState> state) : state_(std::move(state)) {}
  ~LoopTimer() override {
    state_->cancelled = true;
    state_->timer.cancel();
  }

 private:
  std::shared_ptr<LoopTimerState> state_;
};

}  // namespace

std::unique_ptr<Timer> LoopTimers::after(std::chrono::milliseconds delay, std::function<void()> callback) {
  auto state = std::make_shared<LoopTimerState>(loop_, std::chrono::milliseconds(0), std::move(callback));
  wait_for_next(state, delay);
  return std::make_unique<LoopTimer>(std::move(state));
}

std::unique_ptr<Timer> LoopTimers::every(std::chrono::milliseconds interval, std::function<void()> callback) {
  auto state = std::make_shared<LoopTimerState>(loop_, interval, std::move(callback));
  wait_for_next(state, interval);
  return std::make_unique<LoopTimer>(std::move(state));
}

// ---------------------------------------------------------------- manual

struct ManualTimers::Entry {
  std::int64_t deadline_ms;
  std::int64_t interval_ms;  // zero: once
  // Taken from made_ when the entry is added and again each time it is rescheduled, so equal
  // deadlines fire in the order the timers were made or rescheduled.
  std::uint64_t order;       // breaks ties between equal deadlines
  std::function<void()> callback;
  bool cancelled = false;
};

namespace {

class ManualTimer final : public Timer {
 public:
  // cancelled points into the Entry that entry_ keeps alive.
  explicit ManualTimer(std::shared_ptr<void> entry, bool* cancelled) : entry_(std::move(entry)), cancelled_(cancelled) {}
  ~ManualTimer() override { *cancelled_ = true; }

 private:
  std::shared_ptr<void> entry_;  // keeps `cancelled_` alive
  bool* cancelled_;
};

}  // namespace

std::unique_ptr<Timer> ManualTimers::add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                         std::function<void()> callback) {
  // Example: with the clock at 1000 and a delay of 50, the deadline is 1050.
  auto entry = std::make_shared<Entry>(
      Entry{clock_.now_ms() + delay.count(), interval.count(), made_++, std::move(callback)});
  entries_.push_back(entry);
  bool* cancelled = &entry->cancelled;
  return std::make_unique<ManualTimer>(std::move(entry), cancelled);
}

std::unique_ptr<Timer> ManualTimers::after(std::chrono::milliseconds delay, std::function<void()> callback) {
  return add(delay, std::chrono::milliseconds(0), std::move(callback));
}

std::unique_ptr<Timer> ManualTimers::every(std::chrono::milliseconds interval, std::function<void()> callback) {
  return add(interval, interval, std::move(callback));
}

void ManualTimers::advance(std::chrono::milliseconds by) {
  const std::int64_t end = clock_.now_ms() + by.count();
  for (;;) {
    // Sweeps on every pass, so entries cancelled by the previous callback are dropped before the
    // next pick.
    std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) { return e->cancelled; });
    const auto next = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a->deadline_ms != b->deadline_ms ? a->deadline_ms < b->deadline_ms : a->order < b->order;
    });
    // Nothing is due by end, so the loop stops; this also covers an empty vector.
    if (next == entries_.end() || (*next)->deadline_ms > end) break;
    const std::shared_ptr<Entry> due = *next;  // the callback may cancel it or add timers
    // The max keeps the clock from moving backwards when an entry's deadline is already behind it.
    clock_.set(std::max(clock_.now_ms(), due->deadline_ms));
    if (due->interval_ms > 0) {
      // Example: every(100) made at 0 fires at 100 and is rescheduled for 200. The fresh order
      // places it after any timer already made for 200.
      due->deadline_ms += due->interval_ms;
      due->order = made_++;
    } else {
      due->cancelled = true;
    }
    due->callback();
  }
  // The clock reaches end even when no timer fired or the last deadline fell short of it.
  clock_.set(std::max(clock_.now_ms(), end));
}

std::size_t ManualTimers::running() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->cancelled; }));
}

}  // namespace wendrix
