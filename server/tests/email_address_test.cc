/*
 * Checks normalize_email against three groups of input: addresses it must trim and lower-case,
 * malformed or oversized addresses it must refuse with std::nullopt, and an address of exactly 254
 * characters that sits on the length limit.
 */
#include "server/email_address.h"

#include <gtest/gtest.h>

#include <string>

namespace wendrix::server {
namespace {

TEST(EmailAddress, TrimsAndLowerCasesPlausibleAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"a@b.co", "a@b.co"},
      {"  Alice.Smith+tag@Example.COM \n", "alice.smith+tag@example.com"},
      {"x_y-z@mail.sub-domain.example.org", "x_y-z@mail.sub-domain.example.org"},
  };
  // Streaming the input into the expectation names the failing case, because each loop shares one
  // EXPECT_EQ.
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_email(input), expected) << input;
}

TEST(EmailAddress, RefusesImplausibleAddresses) {
  const std::string long_local(65, 'a');
  // Each domain label stays within 63 characters and the local part within 64, so the total length
  // is the only reason left to refuse this address.
  const std::string long_total = std::string(64, 'a') + "@" + std::string(63, 'b') + "." +
                                 std::string(63, 'c') + "." + std::string(63, 'd') + ".com";  // 259 chars
  const std::string cases[] = {
      "",           "   ",          "plainaddress", "@example.com",   "a@",         "a@b",
      "a@@b.com",   "a@b@c.com",    "a b@c.com",    "a@b .com",       "a@-b.com",   "a@b-.com",
      "a@b..com",   "a@.b.com",     "a@b.com.",     ".a@b.com",       "a.@b.com",   "a..b@c.com",
      "a\"b@c.com", "a@b_c.com",    "a@[1.2.3.4]",  long_local + "@b.com", long_total,
      std::string("a\x01@b.com"),
  };
  for (const std::string& input : cases) EXPECT_EQ(normalize_email(input), std::nullopt) << input;
}

TEST(EmailAddress, AcceptsExactly254Characters) {
  // 64 + 1 + 189 = 254.
  const std::string domain = std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
  const std::string address = std::string(64, 'a') + "@" + domain;
  ASSERT_EQ(address.size(), 254u);
  EXPECT_EQ(normalize_email(address), address);
  // One more character makes the address 255 characters long, which must be refused.
  EXPECT_EQ(normalize_email(address + "e"), std::nullopt);
}

}  // namespace
}  // namespace wendrix::server
