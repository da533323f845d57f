// Fans the store's events out to the open Server-Sent Event streams.
//
// `publish` runs on the store's loop and never blocks on a reader: every
// stream has its own queue, read by the HTTP thread that serves it. A stream
// whose reader falls too far behind is closed; its page reconnects and starts
// again from a fresh snapshot, so a slow tab cannot grow memory without bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wendrix {

// One Server-Sent Events message: "event: NAME", one "data:" line per line of
// `data`, and the blank line that ends it.
std::string sse_message(std::string_view event, std::string_view data);

class EventStream {
 public:
  explicit EventStream(std::size_t max_queued_bytes) : max_queued_bytes_(max_queued_bytes) {}

  // The next queued message, waiting up to `timeout`; nullopt on time-out and
  // once the stream is closed and drained.
  std::optional<std::string> next(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  friend class EventHub;
  void push(std::string message);  // closes the stream when the queue would overflow
  void close();

  const std::size_t max_queued_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool closed_ = false;
};

class EventHub {
 public:
  explicit EventHub(std::size_t max_queued_bytes_per_stream = 64u << 20) : max_queued_bytes_(max_queued_bytes_per_stream) {}

  // A new stream whose first message is `first_message`. Call it on the same
  // thread as `publish`, so nothing published later can come before it.
  std::shared_ptr<EventStream> open(std::string first_message);
  void remove(const std::shared_ptr<EventStream>& stream);
  void publish(std::string_view event, std::string_view data);
  // Closes every stream and refuses new ones (shutdown).
  void close_all();

 private:
  const std::size_t max_queued_bytes_;
  std::mutex mutex_;
  std::set<std::shared_ptr<EventStream>> streams_;
  bool closed_ = false;
};

}  // namespace wendrix
