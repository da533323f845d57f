/*
 * Formats Server-Sent Events messages and queues them, bounded in bytes, between a pushing thread
 * and a reading thread. push and close change the shared queue and flag under one mutex and then
 * wake next, which waits up to its timeout.
 */
#include "native/serve/event_stream.h"

namespace wendrix {

std::string sse_message(std::string_view event, std::string_view data) {
  std::string out;
  out.reserve(event.size() + data.size() + 16);
  out += "event: ";
  out += event;
  out += '\n';
  std::size_t start = 0;
  // Each newline-separated piece becomes its own data line: "a\nb" gives "data: a" then "data: b",
  // and empty data still gives one empty data line.
  while (true) {
    const auto end = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += '\n';
  return out;
}

void EventStream::push(std::string message, bool opening) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!opening && queued_bytes_ + message.size() > max_queued_bytes_) {
      // Dropping events would leave the page's mirror wrong; ending the stream
      // makes it reconnect and start from a snapshot instead.
      queue_.clear();
      queued_bytes_ = 0;
      closed_ = true;
    } else {
      queued_bytes_ += message.size();
      queue_.push_back(std::move(message));
    }
  }
  ready_.notify_all();
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<std::string> EventStream::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || closed_; });
  // Closing leaves queued messages in place, so they are still handed out before nullopt is
  // returned.
  if (queue_.empty()) return std::nullopt;
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= message.size();
  return message;
}

bool EventStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace wendrix
