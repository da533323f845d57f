// One Server-Sent Events stream of `wendrix serve`: the queue between the
// store runtime, which pushes a page's state events on the store's loop, and
// the HTTP thread that writes them to the page.
//
// Pushing never blocks on the reader. A stream whose reader falls too far
// behind is closed; its page reconnects and starts again from a fresh
// snapshot, so a slow tab cannot grow memory without bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace wendrix {

// One Server-Sent Events message: "event: NAME", one "data:" line per line of
// `data`, and the blank line that ends it.
std::string sse_message(std::string_view event, std::string_view data);

class EventStream {
 public:
  explicit EventStream(std::size_t max_queued_bytes = 64u << 20) : max_queued_bytes_(max_queued_bytes) {}

  // Queues `message`. One that would take the queue past the limit closes the
  // stream instead, unless it belongs to the `opening` state, which always
  // goes out whatever its size. Ignored once closed.
  void push(std::string message, bool opening);
  // Ends the stream once the reader has taken what is queued.
  void close();

  // The next queued message, waiting up to `timeout`; nullopt on time-out and
  // once the stream is closed and drained.
  std::optional<std::string> next(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  const std::size_t max_queued_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool closed_ = false;
};

}  // namespace wendrix
