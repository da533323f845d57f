// Timers of the store's loop: the sync tick, the watch for other processes'
// changes and whatever else repeats. Abstract so tests move time by hand
// (ManualTimers) instead of sleeping; LoopTimers waits on the real loop.
//
// Thread contract: timers are made and their handles destroyed on the loop's
// thread, and callbacks run there. A callback may destroy its own handle (and
// so stop its timer) or make new timers. Callbacks must not throw.
#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/clock.h"

namespace wendrix {

// A running timer; destroying it cancels it (a callback not yet called is
// never called afterwards).
class Timer {
 public:
  virtual ~Timer() = default;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Calls `callback` once, `delay` from now.
  [[nodiscard]] virtual std::unique_ptr<Timer> after(std::chrono::milliseconds delay,
                                                     std::function<void()> callback) = 0;
  // Calls `callback` every `interval`, the first time one interval from now,
  // until the handle is destroyed. REQUIRES: interval > 0.
  [[nodiscard]] virtual std::unique_ptr<Timer> every(std::chrono::milliseconds interval,
                                                     std::function<void()> callback) = 0;
};

// Steady-clock timers on an Asio loop. The next interval of a repeating timer
// starts when its callback has returned.
class LoopTimers final : public Timers {
 public:
  explicit LoopTimers(asio::any_io_executor loop) : loop_(std::move(loop)) {}
  std::unique_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> callback) override;
  std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> callback) override;

 private:
  asio::any_io_executor loop_;
};

// Timers that run only when `advance` moves a manual clock; for tests.
// Deadlines are read on that clock, so record stamps and timers move together.
class ManualTimers final : public Timers {
 public:
  explicit ManualTimers(ManualClock& clock) : clock_(clock) {}
  std::unique_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> callback) override;
  std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> callback) override;

  // Moves the clock forward by `by`, calling on the way every callback that
  // falls due, in deadline order (equal deadlines in the order they were
  // made), each with the clock set to its deadline. Timers made by a callback
  // fire within the same advance when they fall due before its end.
  void advance(std::chrono::milliseconds by);
  // Timers still running.
  std::size_t running() const;

 private:
  struct Entry;
  ManualClock& clock_;
  std::uint64_t made_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::unique_ptr<Timer> add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                             std::function<void()> callback);
};

}  // namespace wendrix
