// A value behind its own mutex.
//
// The host keeps three process-wide values this way (host.h). The lock is
// taken only inside `with`, `get` and `set`, so it can never outlive the
// call; callers keep the callback to reading or replacing the value. It must
// not touch a window, write a file or take another Guarded's lock.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace wendrix::host {

template <class T>
class Guarded {
 public:
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(value) with the mutex held and answers what f answers.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    HeldMark mark(held_);
    return std::forward<F>(f)(value_);
  }

  T get() {
    return with([](const T& v) { return v; });
  }
  void set(T value) {
    with([&](T& v) { v = std::move(value); });
  }

  // True while some thread is inside `with`. For tests that check no lock
  // is held while a window is touched.
  bool held() const { return held_.load(); }

 private:
  struct HeldMark {
    explicit HeldMark(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~HeldMark() { flag_ = false; }
    std::atomic<bool>& flag_;
  };

  std::mutex mutex_;
  std::atomic<bool> held_{false};
  T value_;
};

}  // namespace wendrix::host
