#include "core/otp_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendrix::otp {
namespace {

// The SHA-1 key of RFC 6238's appendix, and the same key in base32.
const std::string kRfcKeyText = "12345678901234567890";
constexpr std::string_view kRfcKeyBase32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> rfc_key() { return bytes_of(kRfcKeyText); }

TEST(OtpCode, MatchesRfc6238Sha1Vectors) {
  struct Case {
    std::int64_t unix_s;
    const char* code;  // last six digits of the RFC's eight-digit result
  };
  const Case cases[] = {
      {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
      {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix_s);
    EXPECT_EQ(totp_code(rfc_key(), c.unix_s * 1000), c.code);
  }
}

TEST(OtpCode, ChangesExactlyAtStepBoundary) {
  // 1111111110 s is a multiple of 30 s lying between two RFC test times.
  const std::int64_t boundary_ms = 1111111110000;
  EXPECT_EQ(totp_code(rfc_key(), boundary_ms - 30000), "081804");  // first ms of the step
  EXPECT_EQ(totp_code(rfc_key(), boundary_ms - 1), "081804");      // last ms of the step
  EXPECT_EQ(totp_code(rfc_key(), boundary_ms), "050471");
}

TEST(OtpCode, StepsBeforeTheEpochKeepThe30SecondGrid) {
  // The last 30 s before the epoch are step -1, not step 0.
  EXPECT_EQ(totp_code(rfc_key(), 0), "755224");
  EXPECT_EQ(totp_code(rfc_key(), -1), "094451");
  EXPECT_EQ(totp_code(rfc_key(), -30000), "094451");
}

TEST(OtpRemaining, CountsDownFrom30000To1WithinEachStep) {
  struct Case {
    std::int64_t unix_ms;
    std::int64_t remaining;
  };
  const Case cases[] = {
      {0, 30000},     {1, 29999},     {29999, 1},
      {30000, 30000}, {45000, 15000}, {1111111109999, 1},
      {1111111110000, 30000},
      {-1, 1},  // before the epoch the steps keep their 30 s grid
      {-30000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix_ms);
    EXPECT_EQ(remaining_ms(c.unix_ms), c.remaining);
  }
}

TEST(OtpSecret, NormalizeRemovesSpacePaddingAndHyphensAndUpperCases) {
  EXPECT_EQ(normalize_secret(" jbsw-y3dp\tehpk\n3pxp== "), "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(normalize_secret("=- \r\n"), "");
}

TEST(OtpSecret, DecodesBase32) {
  struct Case {
    const char* secret;
    const char* bytes;
  };
  const Case cases[] = {
      // RFC 4648 vectors; trailing bits that make no whole byte are dropped.
      {"MY", "f"},
      {"MZXQ", "fo"},
      {"MZXW6", "foo"},
      {"MZXW6YQ", "foob"},
      {"MZXW6YTB", "fooba"},
      {"MZXW6YTBOI", "foobar"},
      {"MZXW6YTBOI======", "foobar"},
      {"mzxw 6y-tb oi==", "foobar"},
      {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "12345678901234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    const auto key = decode_base32_secret(c.secret);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, bytes_of(c.bytes));
  }
}

TEST(OtpSecret, DecodeRejectsInvalidSecrets) {
  const char* const cases[] = {
      "",      "  \t ",  "==--",
      "A",     // five bits: no whole byte
      "a=",    // one character once normalised
      "ABC0",  "ABC1",   "ABC8",  "ABC9", "AB!C", "AB.C", "MZXW\xC3\x96",
  };
  for (const char* secret : cases) {
    SCOPED_TRACE(secret);
    EXPECT_FALSE(decode_base32_secret(secret).has_value());
  }
}

TEST(OtpSecretField, ReadsBareSecretsAndUris) {
  struct Case {
    const char* text;
    const char* issuer;
    const char* label;
    const char* secret;
  };
  const Case cases[] = {
      {"  jbsw y3dp-ehpk 3pxp==\n", "", "", "JBSWY3DPEHPK3PXP"},
      // Reading does not prove the secret decodes.
      {"abc1", "", "", "ABC1"},
      {"otpauth://totp/ACME%20Co:john@example.com?secret=JBSWY3DPEHPK3PXP", "ACME Co",
       "john@example.com", "JBSWY3DPEHPK3PXP"},
      {"otpauth://totp/ACME:john?secret=JBSWY3DP&issuer=Example+Inc%21", "Example Inc!", "john",
       "JBSWY3DP"},
      {"OTPAUTH://ToTp/john?secret=jbsw%20y3dp", "", "john", "JBSWY3DP"},
      {"  otpauth://totp/x?secret=ABCD#frag \t", "", "x", "ABCD"},
      {"otpauth://totp?secret=ABCD", "", "", "ABCD"},
      {"otpauth://totp///a:b:c?secret=ABCD", "a", "b:c", "ABCD"},
      {"otpauth://totp/%20ACME%20:%20john%20?secret=ABCD", "ACME", "john", "ABCD"},
      {"otpauth://totp/a+b?secret=ABCD", "", "a+b", "ABCD"},
      {"otpauth://totp/%D0%98%D0%B2%D0%B0%D0%BD?secret=ABCD", "", "Иван", "ABCD"},
      // An empty or blank issuer parameter falls back to the label's service name.
      {"otpauth://totp/ACME:john?issuer=&secret=ABCD", "ACME", "john", "ABCD"},
      {"otpauth://totp/ACME:john?issuer=+&secret=ABCD", "ACME", "john", "ABCD"},
      // The first occurrence of a parameter wins; unknown and valueless ones are skipped.
      {"otpauth://totp/x?secret=ABCD&secret=EFGH&&flag&issuer=One&issuer=Two", "One", "x", "ABCD"},
      {"otpauth://totp/x?algorithm=SHA256&digits=8&period=60&counter=5&secret=ABCD", "", "x",
       "ABCD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto field = read_secret_field(c.text);
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->issuer, c.issuer);
    EXPECT_EQ(field->label, c.label);
    EXPECT_EQ(field->secret, c.secret);
  }
}

TEST(OtpSecretField, RejectsInvalidInput) {
  const char* const cases[] = {
      "",
      " \t\n",
      "=-=",
      "otpauth://",
      "otpauth://hotp/x?secret=ABCD&counter=1",
      "otpauth://totpx/x?secret=ABCD",
      "otpauth://user@totp/x?secret=ABCD",
      "otpauth://totp:80/x?secret=ABCD",
      "otpauth:///x?secret=ABCD",
      "otpauth://totp/x",
      "otpauth://totp/x?issuer=ACME",
      "otpauth://totp/x?secret=",
      "otpauth://totp/x?secret=+-%3D",
      "otpauth://totp/x?Secret=ABCD",
      "otpauth://totp/x#?secret=ABCD",
      // Malformed escapes anywhere make the URI invalid.
      "otpauth://totp/ACME%2:john?secret=ABCD",
      "otpauth://totp/ACME%zz?secret=ABCD",
      "otpauth://totp/x%?secret=ABCD",
      "otpauth://totp/x?secret=AB%G1",
      "otpauth://totp/x?secret=ABCD&issuer=100%",
      // Escapes must decode to UTF-8 text: a stray byte, an overlong form, a surrogate.
      "otpauth://totp/%FF?secret=ABCD",
      "otpauth://totp/%C0%AF?secret=ABCD",
      "otpauth://totp/x?secret=ABCD&issuer=%ED%A0%80",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_secret_field(text).has_value());
  }
}

TEST(OtpSecretField, UriCodeParametersDoNotChangeTheCode) {
  const std::string uri = "otpauth://totp/RFC:test?secret=" + std::string(kRfcKeyBase32) +
                          "&algorithm=SHA512&digits=8&period=60";
  const auto field = read_secret_field(uri);
  ASSERT_TRUE(field.has_value());
  const auto key = decode_base32_secret(field->secret);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(totp_code(*key, 59000), "287082");
  // With a 60 s period these two times would share a code; on the 30 s grid they do not.
  EXPECT_EQ(totp_code(*key, 1111111109000), "081804");
  EXPECT_EQ(totp_code(*key, 1111111111000), "050471");
}

TEST(OtpSecretField, TextThatOnlyLooksLikeAUriIsABareSecretThatDoesNotDecode) {
  const auto field = read_secret_field("otpauth:/totp/x?secret=ABCD");
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->issuer, "");
  EXPECT_EQ(field->label, "");
  EXPECT_FALSE(decode_base32_secret(field->secret).has_value());
}

}  // namespace
}  // namespace wendrix::otp
