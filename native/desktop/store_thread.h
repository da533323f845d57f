// The store's loop on a thread of its own, as the desktop host runs it:
// started at construction, stopped and joined by stop() or destruction.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <future>
#include <thread>

namespace wendrix::desktop {

class StoreThread {
 public:
  explicit StoreThread(asio::io_context& loop) : loop_(loop), guard_(asio::make_work_guard(loop)) {
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~StoreThread() { stop(); }
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Runs `fn` on the loop and waits for it. REQUIRES: the loop runs.
  void run_and_wait(const std::function<void()>& fn) {
    std::promise<void> done;
    asio::post(loop_, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Work still queued on the loop is dropped, not run.
  void stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    loop_.stop();
    thread_.join();
  }

 private:
  asio::io_context& loop_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace wendrix::desktop
