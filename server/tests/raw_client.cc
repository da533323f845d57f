#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace wendrix::server::testing {

RawClient::RawClient(int port, const std::string& source_address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, source_address.c_str(), &source.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  // Binding before connect fixes the source address, so the server sees that loopback address as
  // the peer; if socket, bind or connect fails, fd_ is left at -1 and connected() reports false.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  // Resetting fd_ to -1 lets the destructor run after an explicit close without closing the
  // descriptor twice.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE ending
    // the test process; a partial write loops on the rest.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::readable_within(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // poll gives 0 on timeout and -1 on error, so only a positive count means readable; a closed
  // stream also counts as readable.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

bool RawClient::read_some(std::chrono::milliseconds timeout) {
  if (ended_ || fd_ < 0) return false;
  // Nothing arriving in time is not the end of the stream, so true lets callers keep waiting.
  if (!readable_within(timeout)) return true;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // recv returns 0 on the peer's orderly close; that or an error latches ended_, so every later
  // call returns false at once.
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  received_.append(buf, static_cast<std::size_t>(n));
  return true;
}

RawAnswer RawClient::read_answer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    RawAnswer answer = parse_answer(received_);
    if (answer.status != 0) return answer;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each pass reads with only the time left: a 500 ms timeout with 300 ms spent waits 200 ms
    // more. When time is up or the stream ends, the final parse returns the status-0 answer.
    if (left.count() <= 0 || !read_some(left)) return parse_answer(received_);
  }
}

bool RawClient::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // read_some returns true after an idle wait, so the loop rechecks the deadline; false means
    // the server closed.
    if (!read_some(left)) return true;
  }
  return false;
}

RawAnswer parse_answer(const std::string& bytes) {
  RawAnswer answer;
  const std::size_t end = bytes.find("\r\n\r\n");
  // Status stays 0 until the blank line ending the head has arrived and the bytes start with the
  // HTTP/1.1 status line.
  if (end == std::string::npos || bytes.compare(0, 9, "HTTP/1.1 ") != 0) return answer;
  const std::string head = bytes.substr(0, end);
  std::size_t length = 0;
  for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    // The last header line has no CRLF after it: find gives npos and substr takes the rest of the
    // head.
    const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    // The match ignores case; a later Content-Length line overrides an earlier one.
    if (strncasecmp(line.c_str(), "content-length:", 15) == 0) length = std::stoul(line.substr(15));
  }
  // The body must be complete: a head ending at offset 100 with Content-Length 20 needs 124 bytes.
  if (bytes.size() < end + 4 + length) return answer;
  answer.status = std::stoi(bytes.substr(9, 3));
  answer.head = head;
  // With exceptions off, invalid or empty JSON yields a discarded value, turned into null so
  // detail() returns "".
  answer.body = nlohmann::json::parse(bytes.substr(end + 4, length), nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

std::string raw_request(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& extra) {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
  const bool sized =
      extra.find("Content-Length") != std::string::npos || extra.find("Transfer-Encoding") != std::string::npos;
  // The Content-Length search is case-sensitive. raw_request("POST", "/x") ends with
  // "Content-Length: 0" and a blank line, while a GET with no body gets no length header.
  if (!sized && (!body.empty() || method == "POST")) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace wendrix::server::testing
