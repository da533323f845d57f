// The client of the application's server: every call goes through
// `api_request` (base URL + path, JSON content type, "Token …" authorisation,
// a time-out that stops once the response head has arrived, the transport's
// limits on the body, the `detail` error rule), plus the account calls built
// on it. Records travel only over https://, or plain http:// to this computer.
//
// Thread contract: the awaitables run on the store's loop; the exchange itself
// runs on the client's worker pool.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http_transport.h"

namespace wendrix {

// A server answer outside 200-299: the message is the body's `detail`, or
// "Request failed: " and the status.
class ApiError : public std::runtime_error {
 public:
  ApiError(long status, const std::string& message) : std::runtime_error(message), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// The server base URL: WENDRIX_SERVER_URL when set, else the build setting;
// one trailing "/" removed.
std::string server_base_url();

// Why `url` cannot be the server's address, or nothing when it can: https://
// to any host, or plain http:// only to this computer (localhost,
// 127.0.0.0/8, [::1]), judged on the host libcurl would connect to.
std::optional<std::string> server_address_problem(const std::string& url);

struct ApiOptions {
  std::string method = "GET";
  std::optional<std::string> body;  // already JSON text

  static ApiOptions get() { return {}; }
  static ApiOptions with_body(std::string method, std::string json_text) {
    ApiOptions o;
    o.method = std::move(method);
    o.body = std::move(json_text);
    return o;
  }
};

class ApiClient {
 public:
  // An address that server_address_problem refuses makes every request fail
  // with that text before anything is sent. `limits` other than the default
  // are for tests.
  explicit ApiClient(std::string base_url, TransferLimits limits = {});
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& base_url() const { return base_url_; }

  // Parsed body (an empty or non-JSON body is {}); throws ApiError for a status
  // outside 200-299 and TransportError when the request cannot be completed
  // (refused address, network, time-out, stall, a body over the cap).
  asio::awaitable<nlohmann::json> api_request(std::string path, ApiOptions options,
                                              std::optional<std::string> token = std::nullopt,
                                              std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

  // POST /api/auth/request-code/ → the response (`debug_code` is optional).
  asio::awaitable<nlohmann::json> request_code(std::string email);
  // POST /api/auth/verify-code/ → the session.
  asio::awaitable<nlohmann::json> verify_code(std::string email, std::string code);
  // GET /api/auth/me/ → a new session: the old token followed by every field of the answer.
  asio::awaitable<nlohmann::json> fetch_me(nlohmann::json session);

 private:
  std::string base_url_;
  std::optional<std::string> address_problem_;
  TransferLimits limits_;
  asio::thread_pool pool_{2};
};

}  // namespace wendrix
