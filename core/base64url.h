// Base64url text form of keys, nonces and ciphertexts.
// Encoding: standard base64 with "+"→"-", "/"→"_" and no "=" padding.
// Decoding accepts padded and unpadded text (and the standard alphabet, since
// decoding maps "-"/"_" back before reading standard base64).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrix {

std::string base64url_encode(const std::uint8_t* data, std::size_t size);
std::string base64url_encode(const std::vector<std::uint8_t>& bytes);

// std::nullopt when the text is not base64 (a character outside the alphabet,
// padding in the middle, or a length that no padding can complete).
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace wendrix
