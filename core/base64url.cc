#include "core/base64url.h"

#include <array>

namespace wendrix {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a character to its 6-bit value; both the url and the standard alphabet,
// because decoding first turns "-" and "_" back into "+" and "/".
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  table[static_cast<unsigned char>('+')] = 62;
  table[static_cast<unsigned char>('/')] = 63;
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (size - i == 1) {
    const std::uint32_t n = data[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (size - i == 2) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::string base64url_encode(const std::vector<std::uint8_t>& bytes) {
  return base64url_encode(bytes.data(), bytes.size());
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // Padding is appended until the length is a multiple of 4, so the text may
  // already carry some; strip it and check that what is left is completable.
  std::size_t end = text.size();
  std::size_t padding = 0;
  while (end > 0 && text[end - 1] == '=') {
    --end;
    ++padding;
  }
  const std::size_t rem = end % 4;
  if (rem == 1) return std::nullopt;
  const std::size_t padded = end + (rem == 0 ? 0 : 4 - rem);
  if (end + padding > padded) return std::nullopt;  // more "=" than a multiple of 4 allows

  std::vector<std::uint8_t> out(end / 4 * 3 + (rem == 0 ? 0 : rem - 1));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 4 <= end; i += 4) {
    const int a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = static_cast<std::uint8_t>(n >> 16);
    out[o++] = static_cast<std::uint8_t>(n >> 8);
    out[o++] = static_cast<std::uint8_t>(n);
  }
  if (rem >= 2) {
    const int a = kDecode[in[i]], b = kDecode[in[i + 1]], c = rem == 3 ? kDecode[in[i + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    const std::uint32_t n = (a << 18) | (b << 12) | (c << 6);
    out[o++] = static_cast<std::uint8_t>(n >> 16);
    if (rem == 3) out[o++] = static_cast<std::uint8_t>(n >> 8);
  }
  return out;
}

}  // namespace wendrix
