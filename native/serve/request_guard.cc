/*
 * Decides whether a request may pass. The Host must equal this server's address and port, any
 * Origin must be this server's own, and one of the query, header or cookie tokens must equal the
 * run's token.
 */
#include "native/serve/request_guard.h"

#include <openssl/crypto.h>

#include "core/base64url.h"
#include "core/random_id.h"

namespace wendrix {
namespace {

bool same_secret(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ; lengths are compared first
  // because it needs equal sizes.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  // Splits the header on ';', strips leading spaces and returns the first part that starts with
  // name=: "a=1; wendrix_token=xy" gives "xy".
  while (at < header.size()) {
    const auto end = header.find(';', at);
    std::string part = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto first = part.find_first_not_of(' ');
    part = first == std::string::npos ? "" : part.substr(first);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal(const ServeIdentity& self, const RequestFacts& request) {
  const std::string authority = self.address + ":" + std::to_string(self.port);
  if (request.host != authority) return "Unexpected Host header";
  if (request.origin && *request.origin != "http://" + authority) return "Requests from other sites are not allowed";
  for (const auto& presented :
       {request.query_token, request.header_token,
        request.cookie ? cookie_value(*request.cookie, "wendrix_token") : std::optional<std::string>()}) {
    if (presented && same_secret(*presented, self.token)) return std::nullopt;
  }
  return "Missing or wrong access token; open the address that `wendrix serve` printed";
}

std::string new_serve_token() { return base64url_encode(random_bytes(32)); }

}  // namespace wendrix
