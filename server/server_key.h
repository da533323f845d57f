// The server key: 32 secret bytes from which every key the server uses at rest is derived
// (the key that hashes sign-in codes, the key that seals vault keys). Losing it makes every
// account's vault key unreadable; changing it is refused at start-up (see key_check).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendrix::server {

class ServerKey {
 public:
  // REQUIRES: master.size() == 32.
  explicit ServerKey(std::string master);

  // HMAC key for sign-in code hashes.
  const std::string& code_hash_key() const { return code_hash_key_; }
  // AES-256-GCM key that seals vault keys in the database.
  const std::string& vault_seal_key() const { return vault_seal_key_; }
  // AES-256-GCM key that seals Google refresh and access tokens in the database.
  const std::string& google_token_seal_key() const { return google_token_seal_key_; }
  // A value stored in the database at its creation; a different key gives a different value.
  // Reveals nothing about the key (an HMAC of a fixed label).
  std::string key_check() const;

 private:
  std::string master_;
  std::string code_hash_key_;
  std::string vault_seal_key_;
  std::string google_token_seal_key_;
};

// Where the key comes from, in order: the environment value (base64url of 32 bytes) when
// given, else the key file (base64url text, surrounding white space ignored), else a new
// random key written to the key file with mode 0600 (created exclusively, so two servers
// starting together cannot write different keys).
// Throws std::runtime_error with a message fit for the start-up error line on a malformed
// value, an unreadable file or a file that cannot be created. The message never contains
// key material.
ServerKey load_server_key(const std::optional<std::string>& env_value, const std::string& key_file);

}  // namespace wendrix::server
