#include "core/api_client.h"

#include <cstdlib>

#include "core/blocking_work.h"
#include "core/http_transport.h"

namespace wendrix {

std::string server_base_url() {
  std::string url = WENDRIX_DEFAULT_SERVER_URL;
  if (const char* env = std::getenv("WENDRIX_SERVER_URL"); env && *env) url = env;
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

ApiClient::ApiClient(std::string base_url) : base_url_(std::move(base_url)) {
  if (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

ApiClient::~ApiClient() { pool_.join(); }

asio::awaitable<nlohmann::json> ApiClient::api_request(std::string path, ApiOptions options,
                                                       std::optional<std::string> token,
                                                       std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = options.method;
  request.url = base_url_ + path;
  request.headers["Content-Type"] = "application/json";
  if (token) request.headers["Authorization"] = "Token " + *token;
  if (options.body) request.body = *options.body;
  request.timeout = timeout;
  auto home = co_await asio::this_coro::executor;
  // Built in its own statement: g++ 12 destroys temporaries of a co_await
  // full-expression twice.
  std::function<HttpResponse()> exchange = [request] { return perform_http_request(request); };
  auto pending = run_blocking<HttpResponse>(pool_, home, std::move(exchange));
  const HttpResponse response = co_await std::move(pending);

  auto body = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || response.body.empty()) body = nlohmann::json::object();
  if (response.status < 200 || response.status > 299) {
    if (body.is_object() && body.contains("detail") && body["detail"].is_string() &&
        !body["detail"].get<std::string>().empty()) {
      throw ApiError(response.status, body["detail"].get<std::string>());
    }
    throw ApiError(response.status, "Request failed: " + std::to_string(response.status));
  }
  co_return body;
}

// Paths are named variables: g++ 12 rejects a string literal as a coroutine
// argument inside co_await ("array used as initializer").
asio::awaitable<nlohmann::json> ApiClient::request_code(std::string email) {
  std::string path = "/api/auth/request-code/";
  auto options = ApiOptions::with_body("POST", nlohmann::json{{"email", email}}.dump());
  co_return co_await api_request(std::move(path), std::move(options));
}

asio::awaitable<nlohmann::json> ApiClient::verify_code(std::string email, std::string code) {
  std::string path = "/api/auth/verify-code/";
  auto options = ApiOptions::with_body("POST", nlohmann::json{{"email", email}, {"code", code}}.dump());
  co_return co_await api_request(std::move(path), std::move(options));
}

asio::awaitable<nlohmann::json> ApiClient::fetch_me(nlohmann::json session) {
  const auto token = session.value("token", std::string());
  std::string path = "/api/auth/me/";
  const auto me = co_await api_request(std::move(path), ApiOptions::get(), token);
  nlohmann::json merged = {{"token", token}};
  if (me.is_object()) {
    for (const auto& [key, value] : me.items()) merged[key] = value;
  }
  co_return merged;
}

}  // namespace wendrix
