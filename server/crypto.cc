/*
 * Wraps OpenSSL for the server's random values, hashes and AES-256-GCM. random_bytes feeds
 * random_below, random_uuid_v4 and the nonce of aes_gcm_seal. Sealed text is a 12-byte nonce, then
 * the ciphertext, then a 16-byte tag, and aes_gcm_open splits it in that order. OpenSSL failures
 * throw, but aes_gcm_open returns std::nullopt when the text is too short or any step fails. Both
 * AES calls throw std::invalid_argument for a key that is not 32 bytes.
 */
#include "server/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace wendrix::server {
namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Views text as unsigned bytes for the OpenSSL calls, without copying.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Lets unique_ptr free a cipher context on every way out, throws included.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx new_cipher_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
  return ctx;
}

void require_key(std::string_view key) {
  if (key.size() != 32) throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
}

}  // namespace

std::string random_bytes(std::size_t size) {
  std::string out(size, '\0');
  // A zero size skips RAND_bytes and returns an empty string.
  if (size > 0 && RAND_bytes(bytes(out), static_cast<int>(size)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  return out;
}

std::uint32_t random_below(std::uint32_t bound) {
  // Values at or above `limit` would make the low residues more likely; draw again.
  const std::uint64_t range = std::uint64_t{1} << 32;
  // limit is the largest multiple of bound within 2^32; for bound 1,000,000 it is 4,294,000,000,
  // so the top 967,296 values are drawn again.
  const std::uint64_t limit = range - range % bound;
  for (;;) {
    const std::string b = random_bytes(4);
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) |
                            (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(b[3])};
    if (v < limit) return v % bound;
  }
}

std::string random_uuid_v4() {
  std::string b = random_bytes(16);
  // Sets the version nibble to 4 and the variant bits to 10, as RFC 4122 lays out.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[static_cast<unsigned char>(b[i]) >> 4];
    out += kHex[static_cast<unsigned char>(b[i]) & 0x0F];
  }
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), bytes(out), &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), bytes(out),
           &len) == nullptr ||
      len != 32) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ; only the lengths are compared
  // early.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string aes_gcm_seal(std::string_view key, std::string_view plaintext, std::string_view aad) {
  require_key(key);
  // Keeps the int lengths OpenSSL takes from overflowing.
  if (plaintext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 64)) {
    throw std::invalid_argument("plaintext too large");
  }
  // A fresh random nonce for each seal, written at the front of the output and used as the IV.
  std::string out = random_bytes(kNonceSize);
  out.resize(kNonceSize + plaintext.size() + kTagSize);
  CipherCtx ctx = new_cipher_ctx();
  int len = 0;
  // Sets the 12-byte IV length before the key and nonce, feeds the aad with a null output so it is
  // only authenticated, then encrypts; GCM's Final adds no bytes, and the tag goes right after the
  // ciphertext.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(out)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out) + kNonceSize, &len, bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          bytes(out) + kNonceSize + plaintext.size()) != 1) {
    throw std::runtime_error("AES-256-GCM seal failed");
  }
  return out;
}

std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view sealed, std::string_view aad) {
  require_key(key);
  // Anything shorter than nonce plus tag, 28 bytes, cannot be sealed output.
  if (sealed.size() < static_cast<std::size_t>(kNonceSize + kTagSize)) return std::nullopt;
  const std::size_t text_size = sealed.size() - kNonceSize - kTagSize;
  std::string out(text_size, '\0');
  std::string tag(sealed.substr(kNonceSize + text_size));
  CipherCtx ctx = new_cipher_ctx();
  int len = 0;
  // Mirrors the seal steps; the expected tag is set before Final, which checks it.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(sealed)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(sealed) + kNonceSize,
                        static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1) {
    return std::nullopt;
  }
  // Final fails when the tag does not match, so altered text, a wrong key or other aad yields no
  // plaintext.
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &len) != 1) return std::nullopt;
  return out;
}

}  // namespace wendrix::server
