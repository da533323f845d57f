/*
 * Talks to the account server over HTTP. It works out the server's base address and refuses, ahead
 * of any traffic, an address that is neither https nor plain http to a loopback host. api_request
 * is the one path every call takes: it builds an HttpRequest with the token, timeout and limits,
 * hands the blocking exchange to pool_ with the caller's executor, then turns a non-2xx answer
 * into ApiError. request_code, verify_code and fetch_me are thin wrappers over it. An address
 * problem found at construction makes every request throw TransportError before anything is sent.
 */
#include "core/api_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdlib>
#include <memory>

#include "core/blocking_work.h"

namespace wendrix {

std::string server_base_url() {
  std::string url = WENDRIX_DEFAULT_SERVER_URL;
  if (const char* env = std::getenv("WENDRIX_SERVER_URL"); env && *env) url = env;
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

namespace {

// One part of a URL as libcurl parsed it, or empty.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// `host` as libcurl normalised it: IPv4 in dotted decimal, IPv6 in brackets.
bool is_loopback_host(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
      inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

}  // namespace

std::optional<std::string> server_address_problem(const std::string& url) {
  const std::string quoted = "Server address \"" + url + "\"";
  const std::string where = "; set it with WENDRIX_SERVER_URL";
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return quoted + " is not valid: use an https:// address" + where;
  }
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (strcasecmp(scheme.c_str(), "https") == 0) return std::nullopt;
  if (strcasecmp(scheme.c_str(), "http") != 0) return quoted + " is not valid: use an https:// address" + where;
  if (is_loopback_host(url_part(parsed.get(), CURLUPART_HOST))) return std::nullopt;
  return quoted + " is not secure: use https:// (plain http:// only reaches localhost, 127.0.0.0/8 and [::1])" + where;
}

// The constructor never throws for a bad address; it keeps the problem, and api_request reports it
// on each call.
ApiClient::ApiClient(std::string base_url, TransferLimits limits)
    : base_url_(std::move(base_url)), limits_(limits) {
  if (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  address_problem_ = server_address_problem(base_url_);
}

// Waits for the pool's threads, so no exchange is still running when the members are destroyed.
ApiClient::~ApiClient() { pool_.join(); }

asio::awaitable<nlohmann::json> ApiClient::api_request(std::string path, ApiOptions options,
                                                       std::optional<std::string> token,
                                                       std::chrono::milliseconds timeout) {
  if (address_problem_) throw TransportError(*address_problem_);
  HttpRequest request;
  request.method = options.method;
  request.url = base_url_ + path;
  request.headers["Content-Type"] = "application/json";
  if (token) request.headers["Authorization"] = "Token " + *token;
  if (options.body) request.body = *options.body;
  request.timeout = timeout;
  request.limits = limits_;
  auto home = co_await asio::this_coro::executor;
  // Built in its own statement: g++ 12 destroys temporaries of a co_await
  // full-expression twice.
  std::function<HttpResponse()> exchange = [request] { return perform_http_request(request); };
  // The exchange holds its own copy of request, so the pool thread never reads the coroutine
  // frame.
  auto pending = run_blocking<HttpResponse>(pool_, home, std::move(exchange));
  const HttpResponse response = co_await std::move(pending);

  // An unparsable or empty body becomes an empty object, so the detail lookup below, and callers
  // of a successful answer, always get valid JSON.
  auto body = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || response.body.empty()) body = nlohmann::json::object();
  // A non-empty string detail becomes the error text; otherwise the text carries only the status,
  // as in "Request failed: 404".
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

// The answer's fields are copied over a session that holds just the token, so a token field in the
// answer would replace it. Other fields of the passed session are not kept. A missing token is
// sent as an empty one.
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
