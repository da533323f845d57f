// The server's cryptographic primitives, all from OpenSSL 3. Byte strings are held in
// std::string. Every function is thread-safe; failures of the library itself (which do
// not happen with valid arguments) throw std::runtime_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendrix::server {

// `size` bytes from OpenSSL's CSPRNG (RAND_bytes).
std::string random_bytes(std::size_t size);

// A uniformly distributed integer in [0, bound). REQUIRES: bound > 0.
// Rejection sampling, so no value is more likely than another.
std::uint32_t random_below(std::uint32_t bound);

// A random version-4 UUID as lower-case text ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx").
std::string random_uuid_v4();

// 32-byte digests.
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// Equality that takes the same time wherever the first difference is.
bool constant_time_equal(std::string_view a, std::string_view b);

// AES-256-GCM with a fresh random 12-byte nonce and a 16-byte tag, bound to `aad`.
// Result: nonce || ciphertext || tag. REQUIRES: key.size() == 32.
std::string aes_gcm_seal(std::string_view key, std::string_view plaintext, std::string_view aad);

// Reverses aes_gcm_seal; std::nullopt when the key, the aad or any byte is wrong.
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view sealed,
                                        std::string_view aad);

}  // namespace wendrix::server
