/*
 * Draws random bytes from OpenSSL's generator and formats 16 of them as a version-4 UUID in
 * 8-4-4-4-12 hex groups.
 */
#include "core/random_id.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace wendrix {

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  // A count of zero skips the generator entirely.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("The secure random generator failed");
  }
  return out;
}

std::string random_uuid() {
  auto b = random_bytes(16);
  // Sets the version nibble to 4.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits of byte 8 to 10, the RFC 4122 variant.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens placed before bytes 4, 6, 8 and 10 give 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace wendrix
