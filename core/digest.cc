/*
 * Hashes the given bytes with SHA-256 through OpenSSL's one-shot EVP_Digest and returns 64
 * lower-case hex characters, throwing when the digest call fails.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace wendrix {

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace wendrix
