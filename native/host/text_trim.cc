#include "native/host/text_trim.h"

#include <cstdint>

namespace wendrix::host {
namespace {

bool is_white_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The code point starting at byte `i` and its length; malformed input reads
// as U+FFFD of one byte, which is not white space.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  len = 1;
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (cc & 0x3Fu);
  }
  len = n;
  return cp;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < text.size() && is_white_space(decode_at(text, begin, len))) begin += len;
  // Walk forward once, remembering where the last non-space character ended.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size(); i += len) {
    if (!is_white_space(decode_at(text, i, len))) end = i + len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace wendrix::host
