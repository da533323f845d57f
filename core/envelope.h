// The vault key and the record envelope: AES-256-GCM with a fresh random
// 12-byte nonce, no associated data and a 16-byte tag appended to the ciphertext,
// both carried as base64url text.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wendrix {

// Raised when an envelope does not open: bad text, a tag that does not verify
// (wrong key or damaged data) or a plaintext that is not JSON.
class EnvelopeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key in use; it serves only to encrypt and decrypt. Wiped on destruction.
class VaultKey {
 public:
  explicit VaultKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  VaultKey(const VaultKey&) = default;
  VaultKey& operator=(const VaultKey&) = default;
  ~VaultKey();
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_;
};

struct Envelope {
  std::string ciphertext;  // base64url of ciphertext followed by the tag
  std::string nonce;       // base64url of the 12-byte nonce (16 characters)
};

// A new vault key: 32 random bytes as base64url text (43 characters).
std::string generate_vault_key();

// Trims surrounding white space and decodes; throws std::invalid_argument
// "Invalid recovery key" unless exactly 32 bytes result.
VaultKey import_vault_key(std::string_view text);

// The key's text form as `generate_vault_key` writes it (base64url, 43 characters).
std::string vault_key_text(const VaultKey& key);

// A short name of the key (22 characters) that can be stored beside the data it
// seals: a one-way digest of the key, from which the key cannot be recovered.
// Equal keys give equal ids.
std::string vault_key_id(const VaultKey& key);

// Seals UTF-8 JSON text. A fresh nonce every call.
Envelope seal_text(const VaultKey& key, std::string_view json_text);
Envelope seal_payload(const VaultKey& key, const nlohmann::ordered_json& payload);

// Opens an envelope to its plaintext; throws EnvelopeError when it does not verify.
// Does not check that the text is JSON (callers parse it).
std::string open_text(const VaultKey& key, std::string_view ciphertext, std::string_view nonce);
// Opens and parses; throws EnvelopeError also when the plaintext is not JSON.
nlohmann::ordered_json open_payload(const VaultKey& key, std::string_view ciphertext, std::string_view nonce);

}  // namespace wendrix
