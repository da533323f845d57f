// Base64url text (RFC 4648 section 5) without padding: the form of tokens, vault keys
// and the server key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendrix::server {

// Encodes bytes (held in a std::string) as base64url without "=" padding.
std::string base64url_encode(std::string_view bytes);

// Decodes unpadded base64url. std::nullopt for any character outside the url-safe
// alphabet, for "=" padding, for an impossible length (4n+1) or for non-zero trailing bits,
// so every byte string has exactly one accepted text form.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace wendrix::server
