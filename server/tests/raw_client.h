// A plain TCP client for tests that must misbehave (send part of a request, trickle bytes,
// never read): connects to 127.0.0.1 from a chosen loopback source address, so that tests can
// play several client addresses (all of 127.0.0.0/8 is loopback on Linux).
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace wendrix::server::testing {

struct RawAnswer {
  int status = 0;  // 0: no complete answer
  std::string head;
  nlohmann::json body;  // null when not JSON

  std::string detail() const {
    return body.is_object() && body.contains("detail") && body["detail"].is_string() ? body["detail"].get<std::string>()
                                                                                     : "";
  }
};

class RawClient {
 public:
  RawClient(int port, const std::string& source_address = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // false when the bytes could not all be sent (the server closed or reset).
  bool send(std::string_view bytes);
  // One whole answer (head and Content-Length body) arriving within `timeout`.
  RawAnswer read_answer(std::chrono::milliseconds timeout);
  // Whether the server closes the connection within `timeout`; what it sent meanwhile is
  // kept in `received()`.
  bool closed_within(std::chrono::milliseconds timeout);
  // Whether any byte (or the end) is waiting now or within `timeout`.
  bool readable_within(std::chrono::milliseconds timeout);
  const std::string& received() const { return received_; }
  void close();

 private:
  // Reads what is available within `timeout`; false at the end of the stream or on error.
  bool read_some(std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string received_;
  bool ended_ = false;
};

// An answer parsed from raw bytes; status 0 when they do not hold a whole one.
RawAnswer parse_answer(const std::string& bytes);

// "METHOD PATH HTTP/1.1" with Host, the given extra header lines ("Name: value\r\n" each) and
// a Content-Length for `body` (unless `extra` sets the length or the transfer coding itself).
std::string raw_request(const std::string& method, const std::string& path, const std::string& body = "",
                        const std::string& extra = "");

}  // namespace wendrix::server::testing
