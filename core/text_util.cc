#include "core/text_util.h"

#include <cstdint>

namespace wendrix {
namespace {

// Decodes the code point starting at `i`; sets `len` to its byte length.
// Malformed bytes read as one byte each (U+FFFD), so walking never stalls.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = n;
  return cp;
}

// White space as JavaScript's trim() knows it.
bool is_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The Unicode White_Space property.
bool is_white_space(std::uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// `text` without the leading and trailing code points `space` accepts.
template <typename Space>
std::string_view trim_view(std::string_view text, Space space) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < text.size() && space(decode_at(text, begin, len))) begin += len;
  // Find where the trailing run of spaces starts by walking forward once.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    const bool trailing = space(decode_at(text, i, len));
    i += len;
    if (!trailing) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string trim(std::string_view text) { return std::string(trim_view(text, is_space)); }

std::string_view trim_white_space(std::string_view text) { return trim_view(text, is_white_space); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t len = 0;
  for (std::size_t i = 0; i < utf8.size(); i += len) units += decode_at(utf8, i, len) > 0xFFFF ? 2 : 1;
  return units;
}

std::string utf16_prefix(std::string_view utf8, std::size_t units) {
  std::size_t used = 0;
  std::size_t len = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t need = decode_at(utf8, i, len) > 0xFFFF ? 2 : 1;
    if (used + need > units) break;
    used += need;
    i += len;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace wendrix
