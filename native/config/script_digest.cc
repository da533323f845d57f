/*
 * Hashes the content with SHA-256 through OpenSSL's one-shot EVP_Digest, then wraps the base64 of
 * the digest in the quoted "'sha256-…'" form.
 */
#include "native/config/script_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace wendrix {

std::string script_source_digest(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  // EVP_EncodeBlock writes 4 characters per 3 bytes, padded, plus a NUL.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  // The returned length excludes the NUL; a 32-byte SHA-256 digest gives 44 characters, padding
  // included.
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) + "'";
}

}  // namespace wendrix
