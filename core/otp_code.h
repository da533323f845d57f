// One-time code maths: base32 secrets, TOTP (RFC 6238, HMAC-SHA-1, 30 s, 6 digits)
// and the secret field that accepts a bare secret or an otpauth:// URI.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrix::otp {

// Removes every white-space character, "=" and "-", then upper-cases.
std::string normalize_secret(std::string_view secret);

// Decodes a secret (normalised first) as RFC 4648 base32 without padding.
// std::nullopt when the result is invalid: empty, a character outside A-Z and 2-7,
// or no whole byte (a single character). Leftover bits are dropped.
std::optional<std::vector<std::uint8_t>> decode_base32_secret(std::string_view secret);

// The six-digit code for `key` at `unix_ms` milliseconds since the epoch.
std::string totp_code(const std::vector<std::uint8_t>& key, std::int64_t unix_ms);

// Milliseconds left in the current 30 s step: 1 to 30000.
std::int64_t remaining_ms(std::int64_t unix_ms);

// What the secret field of the codes form holds.
struct SecretField {
  std::string issuer;  // from the URI; empty for a bare secret
  std::string label;   // from the URI's label part; empty for a bare secret
  std::string secret;  // normalised base32 text
};

// Reads the secret field: a bare secret, or an otpauth://totp/ URI (scheme in any
// letter case). std::nullopt means "invalid secret". Does not check that the secret
// decodes; callers compute a code to prove that.
std::optional<SecretField> read_secret_field(std::string_view text);

}  // namespace wendrix::otp
