/*
 * Implements the test client's single request path and a sign-in helper built on it. `call` maps
 * the method string onto the matching httplib request, attaches any authorization headers, and
 * folds the result into an Answer whose body is parsed JSON or null. A transport failure leaves
 * the default Answer, with status 0. `sign_in` chains two POSTs, feeding the code from the first
 * answer into the second, and reports failure through gtest instead of throwing.
 */
#include "http_client.h"

#include <gtest/gtest.h>

namespace wendrix::server::testing {

Answer HttpClient::call(const std::string& method, const std::string& path, const std::string& body,
                        const std::optional<std::string>& token, const std::optional<std::string>& authorization) {
  httplib::Headers headers;
  // httplib::Headers is a multimap, so when both token and authorization are given, two
  // Authorization headers are sent.
  if (token) headers.emplace("Authorization", "Token " + *token);
  if (authorization) headers.emplace("Authorization", *authorization);
  const char* type = "application/json";
  httplib::Result result = [&] {
    if (method == "GET") return client_.Get(path, headers);
    if (method == "POST") return client_.Post(path, headers, body, type);
    if (method == "PUT") return client_.Put(path, headers, body, type);
    if (method == "PATCH") return client_.Patch(path, headers, body, type);
    if (method == "DELETE") return client_.Delete(path, headers, body, type);
    // Any method string not matched above, lowercase ones included, falls through to OPTIONS.
    return client_.Options(path, headers);
  }();
  Answer answer;
  if (!result) return answer;
  answer.status = result->status;
  answer.content_type = result->get_header_value("Content-Type");
  // With exceptions off, an empty or non-JSON body yields a discarded value instead of throwing;
  // it is turned into null so tests can compare with nullptr.
  answer.body = nlohmann::json::parse(result->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

nlohmann::json sign_in(HttpClient& http, const std::string& email) {
  const Answer requested = http.post("/api/auth/request-code/", {{"email", email}});
  if (requested.status != 200 || !requested.body.contains("debug_code")) {
    ADD_FAILURE() << "request-code answered " << requested.status << " " << requested.body.dump();
    return nullptr;
  }
  const Answer verified =
      http.post("/api/auth/verify-code/", {{"email", email}, {"code", requested.body["debug_code"]}});
  if (verified.status != 200) {
    ADD_FAILURE() << "verify-code answered " << verified.status << " " << verified.body.dump();
    return nullptr;
  }
  return verified.body;
}

}  // namespace wendrix::server::testing
