// One blocking HTTP exchange over libcurl, with the time-out rule of the API
// client: the time-out runs until the response head has arrived (or sending
// failed) and never fires after that.
//
// Thread contract: blocking; call it off the store's loop (see blocking_work.h).
#pragma once

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>

namespace wendrix {

// The transport's own failure (connection refused, time-out, …): its message
// is what the user sees.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;  // sent when not empty, or for any method but GET
  std::chrono::milliseconds timeout{15000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

HttpResponse perform_http_request(const HttpRequest& request);

}  // namespace wendrix
