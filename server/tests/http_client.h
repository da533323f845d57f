// A small JSON client for the black-box tests: every call goes to 127.0.0.1 and returns
// the status with the parsed body (null when the body is not JSON).
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wendrix::server::testing {

struct Answer {
  int status = 0;  // 0: no answer (transport failure)
  nlohmann::json body;
  std::string content_type;

  std::string detail() const { return body.is_object() && body.contains("detail") ? body["detail"].get<std::string>() : ""; }
};

class HttpClient {
 public:
  explicit HttpClient(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(std::chrono::seconds(30));
    client_.set_write_timeout(std::chrono::seconds(30));
  }

  // `method` is GET, POST, PUT, PATCH, DELETE or OPTIONS; `token` adds "Authorization: Token …";
  // `authorization` (when given) is sent as the header value as is.
  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::optional<std::string>& token = std::nullopt,
              const std::optional<std::string>& authorization = std::nullopt);

  Answer get(const std::string& path, const std::optional<std::string>& token = std::nullopt) {
    return call("GET", path, "", token);
  }
  Answer post(const std::string& path, const nlohmann::json& body,
              const std::optional<std::string>& token = std::nullopt) {
    return call("POST", path, body.dump(), token);
  }

 private:
  httplib::Client client_;
};

// Requests a code (development mode) and verifies it; returns the session. Fails the
// calling test (ADD_FAILURE) and returns null when either step does not answer 200.
nlohmann::json sign_in(HttpClient& http, const std::string& email);

}  // namespace wendrix::server::testing
