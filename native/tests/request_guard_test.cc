/*
 * Checks refusal() for the Host header, Origin header and token of a request against this server's
 * identity. It also checks the random loopback address chooser with its usability test, and the
 * length and freshness of serve tokens.
 */
#include "native/serve/request_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "native/serve/loopback_address.h"

namespace wendrix {
namespace {

TEST(RequestGuard, OnlyThisServersHostOriginAndTokenPass) {
  const ServeIdentity self{"127.38.201.7", 4321, "s3cret-token"};
  const std::string host = "127.38.201.7:4321";
  const std::string origin = "http://127.38.201.7:4321";
  const struct {
    const char* name;
    RequestFacts request;
    bool passes;
  } cases[] = {
      {"token in the query", {host, std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, true},
      {"token in the header", {host, std::nullopt, std::nullopt, std::nullopt, "s3cret-token"}, true},
      {"token in a cookie among others",
       {host, origin, std::nullopt, "a=1; wendrix_token=s3cret-token; b=2", std::nullopt}, true},
      {"no token", {host, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false},
      {"wrong token", {host, std::nullopt, "s3cret-tokeN", std::nullopt, std::nullopt}, false},
      {"token prefix", {host, std::nullopt, "s3cret", std::nullopt, std::nullopt}, false},
      {"cookie of another name", {host, std::nullopt, std::nullopt, "xwendrix_token=s3cret-token", std::nullopt},
       false},
      {"foreign origin", {host, "https://evil.example", "s3cret-token", std::nullopt, std::nullopt}, false},
      {"origin on another port", {host, "http://127.38.201.7:9999", "s3cret-token", std::nullopt, std::nullopt},
       false},
      {"origin of 127.0.0.1, another server's", {host, "http://127.0.0.1:4321", "s3cret-token", std::nullopt,
                                                  std::nullopt}, false},
      {"origin of localhost, another server's", {host, "http://localhost:4321", "s3cret-token", std::nullopt,
                                                  std::nullopt}, false},
      {"rebinding host name", {"evil.example:4321", std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, false},
      {"host on another port", {"127.38.201.7:80", std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, false},
      {"host 127.0.0.1", {"127.0.0.1:4321", std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, false},
      {"host localhost", {"localhost:4321", std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, false},
      {"host without port", {"127.38.201.7", std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, false},
  };
  // refusal returns a value when it refuses, so a pass is an empty optional.
  for (const auto& c : cases) EXPECT_EQ(!refusal(self, c.request).has_value(), c.passes) << c.name;
}

TEST(LoopbackAddress, EachRunGetsAnAddressOfItsOwnOutsideTheUsualOnes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string address = random_loopback_address();
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    const std::uint32_t a = ntohl(parsed.s_addr);
    EXPECT_EQ(a >> 24, 127u) << address;
    // The second octet is kept within 1..254 and the last within 1..254, so network and broadcast
    // values are never drawn.
    EXPECT_GE((a >> 16) & 0xff, 1u) << address;   // not 127.0.x.x
    EXPECT_LE((a >> 16) & 0xff, 254u) << address;
    EXPECT_NE(a & 0xff, 0u) << address;
    EXPECT_NE(a & 0xff, 255u) << address;
    seen.insert(address);
  }
  // Out of 200 draws more than 190 must be distinct.
  EXPECT_GT(seen.size(), 190u);  // random, not a short list
  // Linux lets a program bind any of them without set-up.
  EXPECT_TRUE(loopback_address_usable(random_loopback_address()));
  EXPECT_FALSE(loopback_address_usable("192.0.2.1"));  // a documentation address no interface has
}

TEST(RequestGuard, TokensAreLongAndFresh) {
  const auto a = new_serve_token();
  // Tokens have a fixed length of 43 characters, and two calls give different values.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, new_serve_token());
}

}  // namespace
}  // namespace wendrix
