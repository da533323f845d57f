// Work handed to the GLib main loop from any thread, run there in the order
// it was posted (one idle source drains the whole queue, so two posts are
// never reordered the way two separate idle sources may be).
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wendrix::platform {

class MainThreadQueue {
 public:
  // Call on the main thread: the thread that runs `context`'s loop.
  explicit MainThreadQueue(GMainContext* context = nullptr);
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Any thread. false when the loop can no longer take work (shut down).
  bool post(std::function<void()> work);
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  static gboolean drain(gpointer self);

  GMainContext* context_;
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  GSource* scheduled_ = nullptr;  // the drain waiting to run, if any
  bool closed_ = false;
};

}  // namespace wendrix::platform
