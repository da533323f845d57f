// A bare TCP endpoint on a free 127.0.0.1 port that speaks HTTP only as far as
// a test script writes it: for what a library server will not do (stall after
// the head, send an interim "100 Continue", trickle bytes, send a compressed
// body of any size). Connections are served one at a time on one thread;
// every wait is bounded, so a client that never gives up cannot hang a test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace wendrix::testing {

class RawHttpEndpoint {
 public:
  class Connection {
   public:
    Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

    // Request line and headers, up to the blank line.
    const std::string& head() const { return head_; }

    // Reads the request head; false when the client sent none within `bound`.
    bool read_head(std::chrono::milliseconds bound) {
      const auto until = std::chrono::steady_clock::now() + bound;
      char buf[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        if (!readable_before(until)) return false;
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        head_.append(buf, static_cast<std::size_t>(n));
      }
      head_.resize(head_.find("\r\n\r\n") + 4);
      return true;
    }

    // Sends every byte; false when the client has gone or stopped reading for 10 s.
    bool send(std::string_view bytes) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!bytes.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        if (stopping_ || std::chrono::steady_clock::now() >= until) return false;
        if (::poll(&p, 1, 50) <= 0) continue;
        const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }

    // Discards what the client sends until it closes the connection (true),
    // or the endpoint stops or `bound` passes (false).
    bool wait_for_close(std::chrono::milliseconds bound) {
      const auto until = std::chrono::steady_clock::now() + bound;
      char buf[4096];
      while (readable_before(until)) {
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
      }
      return false;
    }

   private:
    bool readable_before(std::chrono::steady_clock::time_point until) {
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) return true;
      }
      return false;
    }

    int fd_;
    const std::atomic<bool>& stopping_;
    std::string head_;
  };

  // Runs `script` for each connection after its request head has arrived.
  using Script = std::function<void(Connection&)>;

  explicit RawHttpEndpoint(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener_, 8) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHttpEndpoint() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  RawHttpEndpoint(const RawHttpEndpoint&) = delete;
  RawHttpEndpoint& operator=(const RawHttpEndpoint&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      Connection connection(fd, stopping_);
      if (connection.read_head(std::chrono::seconds(5))) script_(connection);
      ::close(fd);
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace wendrix::testing
