#include "server/server_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "server/base64url.h"
#include "server/crypto.h"

namespace wendrix::server {
namespace {

constexpr std::size_t kKeySize = 32;

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::optional<std::string> decode_key(std::string_view text) {
  auto bytes = base64url_decode(trim(text));
  if (!bytes || bytes->size() != kKeySize) return std::nullopt;
  return bytes;
}

// Publishes a new key file atomically: the key is written to a private temporary file,
// then hard-linked into place, which fails when the file already exists. So a second server
// starting at the same moment never reads a half-written file nor overwrites the first key.
// false when the key file already exists.
bool create_key_file(const std::string& path, const std::string& key) {
  const std::string tmp = path + ".tmp-" + base64url_encode(random_bytes(6));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create key file " + path + ": " + std::strerror(errno));
  const std::string text = base64url_encode(key) + "\n";
  const bool written =
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int write_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write key file " + path + ": " + std::strerror(write_errno));
  }
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return true;
  if (link_errno == EEXIST) return false;
  throw std::runtime_error("cannot create key file " + path + ": " + std::strerror(link_errno));
}

// The key held in the file; std::nullopt when the file does not exist.
std::optional<std::string> read_key_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("cannot read key file " + path + ": " + std::strerror(errno));
  }
  std::string text;
  char buf[256];
  ssize_t n = 0;
  // A key file is about 44 bytes; anything past 4 KiB is not one.
  while (text.size() <= 4096 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  const int read_errno = errno;
  ::close(fd);
  if (n < 0) throw std::runtime_error("cannot read key file " + path + ": " + std::strerror(read_errno));
  auto key = decode_key(text);
  if (!key) throw std::runtime_error("key file " + path + " does not hold base64url of 32 bytes");
  return key;
}

}  // namespace

ServerKey::ServerKey(std::string master) : master_(std::move(master)) {
  if (master_.size() != kKeySize) throw std::invalid_argument("server key must be 32 bytes");
  // Separate keys per use, so a weakness in one use never exposes another.
  code_hash_key_ = hmac_sha256(master_, "wendrix-server/code-hash/v1");
  vault_seal_key_ = hmac_sha256(master_, "wendrix-server/vault-seal/v1");
  google_token_seal_key_ = hmac_sha256(master_, "wendrix-server/google-token-seal/v1");
}

std::string ServerKey::key_check() const {
  return base64url_encode(hmac_sha256(master_, "wendrix-server/key-check/v1"));
}

ServerKey load_server_key(const std::optional<std::string>& env_value, const std::string& key_file) {
  if (env_value) {
    auto key = decode_key(*env_value);
    if (!key) throw std::runtime_error("WENDRIX_SERVER_KEY is not base64url of 32 bytes");
    return ServerKey(std::move(*key));
  }
  if (auto existing = read_key_file(key_file)) return ServerKey(std::move(*existing));
  std::string fresh = random_bytes(kKeySize);
  if (create_key_file(key_file, fresh)) return ServerKey(std::move(fresh));
  // Another server created it meanwhile.
  if (auto existing = read_key_file(key_file)) return ServerKey(std::move(*existing));
  throw std::runtime_error("cannot read key file " + key_file);
}

}  // namespace wendrix::server
