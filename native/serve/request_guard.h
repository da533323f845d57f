// Who may reach the workspace that `wendrix serve` offers on loopback: only a
// request that carries this run's random token (query `token`, cookie
// `wendrix_token` or header `X-Wendrix-Token`), names this server's address
// and port in `Host`, and, when it has an `Origin`, comes from this server's
// own pages. That keeps other sites in the same browser, and other local
// users, out. The server has a loopback address of its own
// (loopback_address.h), so no other name or address is this server.
#pragma once

#include <optional>
#include <string>

namespace wendrix {

struct ServeIdentity {
  std::string address;  // the IPv4 address it listens on: "127.38.201.7"
  int port = 0;
  std::string token;
};

struct RequestFacts {
  std::string host;                   // the Host header
  std::optional<std::string> origin;  // the Origin header, when sent
  std::optional<std::string> query_token;
  std::optional<std::string> cookie;  // the whole Cookie header
  std::optional<std::string> header_token;
};

// The reason to refuse the request, or std::nullopt when it may pass.
std::optional<std::string> refusal(const ServeIdentity& self, const RequestFacts& request);

// A random token for one run (32 bytes, base64url).
std::string new_serve_token();

}  // namespace wendrix
