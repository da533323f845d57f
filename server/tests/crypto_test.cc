/*
 * Tests the server's crypto helpers: SHA-256 and HMAC-SHA256 against known digests, AES-GCM
 * sealing that opens only with the same key and associated data, random_below's range, and
 * random_uuid_v4's shape and distinctness.
 */
#include "server/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace wendrix::server {
namespace {

// Lower-case hex with the high nibble first, to match the digest texts below.
std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

TEST(Crypto, DigestsMatchKnownVectors) {
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, SealedTextOpensOnlyWithTheSameKeyAndAad) {
  const std::string key(32, 'k');
  const std::string sealed = aes_gcm_seal(key, "vault key bytes", "account-1");
  // A 12-byte nonce, 15 bytes of ciphertext for the 15-byte text, then a 16-byte tag.
  EXPECT_EQ(sealed.size(), 12u + 15u + 16u);
  EXPECT_EQ(aes_gcm_open(key, sealed, "account-1"), "vault key bytes");
  EXPECT_NE(aes_gcm_seal(key, "vault key bytes", "account-1"), sealed) << "nonce must be fresh";

  EXPECT_EQ(aes_gcm_open(std::string(32, 'x'), sealed, "account-1"), std::nullopt);
  EXPECT_EQ(aes_gcm_open(key, sealed, "account-2"), std::nullopt);
  // Flipping one bit in the nonce (byte 0), in the first ciphertext byte (12) or in the last tag
  // byte must each make the open fail.
  for (const std::size_t at : {std::size_t{0}, std::size_t{12}, sealed.size() - 1}) {
    std::string tampered = sealed;
    tampered[at] = static_cast<char>(tampered[at] ^ 1);
    EXPECT_EQ(aes_gcm_open(key, tampered, "account-1"), std::nullopt) << "byte " << at;
  }
  // 20 bytes is shorter than nonce plus tag (28), so this cannot open.
  EXPECT_EQ(aes_gcm_open(key, sealed.substr(0, 20), "account-1"), std::nullopt);
}

TEST(Crypto, RandomBelowStaysInRangeAndReachesBothEnds) {
  std::set<std::uint32_t> seen;
  // With 2000 draws from four values, missing one is vanishingly unlikely, so requiring all four
  // to appear is a dependable check of both ends.
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t v = random_below(4);
    ASSERT_LT(v, 4u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(random_below(1), 0u);
}

TEST(Crypto, UuidsAreVersion4AndDistinct) {
  // Version nibble 4 and a variant digit of 8, 9, a or b, at their fixed positions.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = random_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace wendrix::server
