/*
 * Tests base64url_encode and base64url_decode. Known vectors convert both ways without padding,
 * every tested prefix of all 256 byte values round-trips, and decoding refuses padding, '+' and
 * '/', impossible lengths, non-zero trailing bits and spaces.
 */
#include "server/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace wendrix::server {
namespace {

TEST(Base64url, EncodesRfc4648VectorsWithoutPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64url_encode(bytes), text);
    EXPECT_EQ(base64url_decode(text), bytes) << text;
  }
}

TEST(Base64url, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // n = 0, 37, …, 222 gives lengths with every remainder mod 3, so every shape of the final group
  // is covered.
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    const std::string prefix = bytes.substr(0, n);
    EXPECT_EQ(base64url_decode(base64url_encode(prefix)), prefix);
  }
}

TEST(Base64url, RefusesTextThatIsNotCanonicalUnpaddedBase64url) {
  const char* const cases[] = {
      "Zg==",   // padding
      "Zm9v+",  // standard alphabet
      "Zm/v",   // standard alphabet
      "Zm9vY",  // length 4n+1
      "Zh",     // non-zero trailing bits ("Zg" is the canonical form)
      "Zm 9v",  // white space
  };
  for (const char* text : cases) EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace wendrix::server
