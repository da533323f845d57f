/*
 * Checks that an IPv4 and a bracketed IPv6 host:port parse, with port 0 allowed and brackets
 * stripped, and that each malformed form in the list yields nullopt.
 */
#include <gtest/gtest.h>

#include "server/server_app.h"

namespace wendrix::server {
namespace {

TEST(ListenAddress, ParsesHostAndPort) {
  const auto v4 = parse_listen_address("127.0.0.1:8787");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->host, "127.0.0.1");
  EXPECT_EQ(v4->port, 8787);
  const auto v6 = parse_listen_address("[::1]:0");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 0);
  for (const char* bad : {"", "127.0.0.1", ":80", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:65536",
                          "127.0.0.1:-1", "::1:80", "host:80 "}) {
    EXPECT_EQ(parse_listen_address(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace wendrix::server
