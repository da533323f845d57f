// Reads the Server-Sent Events of `wendrix serve` in a background thread, as a
// page's EventSource would, and lets a test wait for what it expects.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wendrix::testing {

struct ServerEvent {
  std::string name;
  nlohmann::json data;
};

class EventReader {
 public:
  // `query` is added to the stream's address ("?page=p1&visible=1").
  EventReader(const std::string& host, int port, const std::string& token, const std::string& query = "")
      : client_(host, port) {
    client_.set_read_timeout(std::chrono::seconds(60));
    thread_ = std::thread([this, token, query] {
      auto res = client_.Get("/api/events" + query, {{"X-Wendrix-Token", token}},
                             [this](const char* data, std::size_t size) {
                               feed(std::string_view(data, size));
                               return true;
                             });
      std::lock_guard lock(mutex_);
      ended_ = true;
      status_ = res ? res->status : 0;
      changed_.notify_all();
    });
  }
  ~EventReader() {
    client_.stop();
    thread_.join();
  }

  // Waits until some event satisfies `match`; returns it, or nothing after `limit`.
  std::optional<ServerEvent> wait_for(const std::function<bool(const ServerEvent&)>& match,
                                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    std::optional<ServerEvent> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_) {
        if (match(e)) {
          found = e;
          return true;
        }
      }
      return ended_;
    });
    return found;
  }
  // Waits for the stream to end (the server closed it).
  bool wait_for_end(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
  }
  std::vector<ServerEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void feed(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    buffer_ += chunk;
    std::size_t end;
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      const std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      ServerEvent e;
      std::string data;
      std::size_t start = 0;
      while (start <= block.size()) {
        auto nl = block.find('\n', start);
        if (nl == std::string::npos) nl = block.size();
        const std::string line = block.substr(start, nl - start);
        if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data += line.substr(6);
        start = nl + 1;
      }
      if (e.name.empty()) continue;  // a keep-alive comment
      e.data = nlohmann::json::parse(data);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
  }

  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_;
  std::vector<ServerEvent> events_;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace wendrix::testing
