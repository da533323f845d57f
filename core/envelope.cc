/*
 * Seals JSON text with AES-256-GCM under a 32-byte vault key and opens it again, and makes,
 * imports, prints and names such keys. seal_text and open_text share one cipher fetched once and a
 * per-thread context that each call re-initialises with key and nonce. Sealed bytes and nonces
 * travel as base64url text.
 */
#include "core/envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/base64url.h"
#include "core/random_id.h"

namespace wendrix {
namespace {

// 12 bytes encode to 16 base64url characters; open_text rejects a decoded nonce of any other
// length.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("Cannot create a cipher context");
  return ctx;
}

// Fetched once: an implicit fetch on every call costs more than the cipher
// itself for record-sized payloads.
const EVP_CIPHER* aes_256_gcm() {
  // A function-local static is initialised once even across threads; a failed fetch stays null, so
  // each later call throws again.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (!cipher) throw std::runtime_error("AES-256-GCM is not available");
  return cipher;
}

// One context per thread, re-initialised for every envelope.
EVP_CIPHER_CTX* thread_ctx() {
  // thread_local gives each thread its own context, so seals and opens on different threads never
  // share one.
  thread_local CipherCtx ctx = new_ctx();
  return ctx.get();
}

// The six characters isspace accepts in the C locale, without depending on the current locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

VaultKey::~VaultKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::string generate_vault_key() {
  auto bytes = random_bytes(32);
  auto text = base64url_encode(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

VaultKey import_vault_key(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // 43 base64url characters decode to exactly 32 bytes; text that fails to decode or yields any
  // other length is refused.
  auto decoded = base64url_decode(text);
  if (!decoded || decoded->size() != 32) {
    if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
    throw std::invalid_argument("Invalid recovery key");
  }
  std::array<std::uint8_t, 32> bytes{};
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  OPENSSL_cleanse(decoded->data(), decoded->size());
  VaultKey key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::string vault_key_text(const VaultKey& key) { return base64url_encode(key.bytes().data(), key.bytes().size()); }

std::string vault_key_id(const VaultKey& key) {
  // A label first, so the digest names the key only in this role.
  static constexpr std::string_view kLabel = "wendrix vault key id\n";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  auto ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), kLabel.data(), kLabel.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), key.bytes().data(), key.bytes().size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    throw std::runtime_error("Cannot compute the vault key's id");
  }
  // Only the first 16 of SHA-256's 32 bytes are kept, which encode to 22 base64url characters.
  return base64url_encode(digest, 16);
}

Envelope seal_text(const VaultKey& key, std::string_view json_text) {
  const auto nonce = random_bytes(kNonceBytes);
  EVP_CIPHER_CTX* ctx = thread_ctx();
  // GCM adds no padding, so the output is the text's length plus the tag: 100 bytes of JSON need
  // 116.
  std::vector<std::uint8_t> out(json_text.size() + kTagBytes);
  int len = 0;
  int total = 0;
  if (EVP_EncryptInit_ex(ctx, aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(json_text.data()),
                        static_cast<int>(json_text.size())) != 1) {
    throw std::runtime_error("Encryption failed");
  }
  total = len;
  // For GCM Final writes no bytes, but the tag is only ready after it, so it must come before
  // GET_TAG.
  if (EVP_EncryptFinal_ex(ctx, out.data() + total, &len) != 1) throw std::runtime_error("Encryption failed");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + total) != 1) {
    throw std::runtime_error("Encryption failed");
  }
  total += kTagBytes;
  return {base64url_encode(out.data(), static_cast<std::size_t>(total)), base64url_encode(nonce)};
}

Envelope seal_payload(const VaultKey& key, const nlohmann::ordered_json& payload) {
  return seal_text(key, payload.dump());
}

std::string open_text(const VaultKey& key, std::string_view ciphertext, std::string_view nonce) {
  const auto data = base64url_decode(ciphertext);
  const auto iv = base64url_decode(nonce);
  // Exactly 16 decoded bytes is accepted and opens to empty text; fewer cannot even hold the tag.
  if (!data || !iv || iv->size() != kNonceBytes || data->size() < kTagBytes) {
    throw EnvelopeError("The record envelope is malformed");
  }
  // The last 16 bytes are the tag; everything before is ciphertext as long as the plaintext.
  const std::size_t body = data->size() - kTagBytes;
  std::string out(body, '\0');
  EVP_CIPHER_CTX* ctx = thread_ctx();
  int len = 0;
  if (EVP_DecryptInit_ex(ctx, aes_256_gcm(), nullptr, key.bytes().data(), iv->data()) != 1 ||
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, data->data(),
                        static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes,
                          const_cast<std::uint8_t*>(data->data() + body)) != 1) {
    throw EnvelopeError("The record envelope does not open");
  }
  int final_len = 0;
  // Final checks the tag, so a wrong key and altered bytes both fail here; the throw discards the
  // unverified plaintext.
  if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &final_len) != 1) {
    throw EnvelopeError("The record envelope does not open");
  }
  return out;
}

nlohmann::ordered_json open_payload(const VaultKey& key, std::string_view ciphertext, std::string_view nonce) {
  const auto text = open_text(key, ciphertext, nonce);
  // The non-throwing parse returns a discarded value on bad text, mapped to EnvelopeError so
  // callers catch one type.
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw EnvelopeError("The record payload is not JSON");
  return parsed;
}

}  // namespace wendrix
