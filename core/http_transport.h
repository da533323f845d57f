// One blocking HTTP exchange over libcurl. The caller's time-out runs until
// the response head has arrived (or sending failed); after that the body is
// bounded by the transfer limits: a stall limit (nothing received for too
// long), a limit on the whole exchange, and a cap on the decoded body, so a
// server that stalls, trickles or sends a compression bomb cannot hang the
// caller for ever or exhaust its memory.
//
// Thread contract: blocking; call it off the store's loop (see blocking_work.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wendrix {

// The transport's own failure (connection refused, time-out, …): its message
// is what the user sees.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// After the response head: the longest gap without a received byte.
inline constexpr std::chrono::milliseconds kStallLimit{30000};
// The whole exchange, from the start to the last byte of the body; never
// shorter than the caller's time-out.
inline constexpr std::chrono::milliseconds kWholeRequestLimit{600000};
// The decoded body (after gzip, brotli, …). Must stay above the largest pull
// page the server sends; its push limit is 64 MiB.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{128} * 1024 * 1024;

struct TransferLimits {
  std::chrono::milliseconds stall = kStallLimit;
  std::chrono::milliseconds whole_request = kWholeRequestLimit;
  std::size_t max_body_bytes = kMaxResponseBodyBytes;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;  // sent when not empty, or for any method but GET
  std::chrono::milliseconds timeout{15000};
  TransferLimits limits;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

HttpResponse perform_http_request(const HttpRequest& request);

// `text` with every byte but ASCII letters, digits and "-._~" written as %XX: safe as a URL's
// path segment or query value and in a form body.
std::string percent_encode(std::string_view text);

}  // namespace wendrix
