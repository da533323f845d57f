// Sign-in by e-mail code, sessions and the account's vault key.
//
// Rules (numbers in AuthSettings):
// - A code is 6 decimal digits, uniformly random, stored only as an HMAC under the server
//   key, valid for `code_ttl_ms`, usable once. A new request replaces the previous code.
// - An address may request `max_code_requests` codes per `code_request_window_ms`.
// - A code allows `max_wrong_codes` wrong tries; the last of them locks it: later tries fail,
//   even with the right code, until a new code is requested.
// - The first successful sign-in of an address creates its account with a random 32-byte
//   vault key, kept only sealed (AES-256-GCM under the server key, bound to the account id).
// - A session token is 32 random bytes (base64url); only its SHA-256 is stored.
// Thread-safe: all state lives in the storage.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "server/server_key.h"
#include "server/server_storage.h"

namespace wendrix::server {

struct AuthSettings {
  bool dev_mode = false;  // hand the code back to the caller (there is no mail)
  std::int64_t code_ttl_ms = 10 * 60 * 1000;
  int max_wrong_codes = 5;
  int max_code_requests = 5;
  std::int64_t code_request_window_ms = 10 * 60 * 1000;
};

struct AccountView {
  std::string user_id;
  std::string email;
  std::string vault_key;  // base64url, 43 characters
};

struct SignIn {
  std::string token;
  AccountView account;
};

class AuthService {
 public:
  // Called with each new code in development mode only.
  using DevCodeSink = std::function<void(const std::string& email, const std::string& code)>;

  AuthService(ServerStorage& storage, const ServerKey& key, const Clock& clock, AuthSettings settings,
              DevCodeSink dev_code_sink);

  // Issues a new code for `email`. Returns the code in development mode, else std::nullopt.
  // Throws ApiError 400 (not an address) or 429 (too many requests).
  std::optional<std::string> request_code(std::string_view email);

  // Checks a code; on success creates the account when needed and a new session.
  // Throws ApiError 400 (invalid address, wrong or expired code) or 429 (code locked).
  SignIn verify_code(std::string_view email, std::string_view code);

  // The account id behind an Authorization header value ("Token <token>"). Throws ApiError
  // 401: "Authentication credentials were not provided." when there is no header or it has
  // another scheme, "Invalid token." when it names no session.
  std::string authenticate(const std::optional<std::string>& authorization_header);

  // The account with its vault key opened. Throws std::runtime_error when the account is
  // gone or its key cannot be opened (a server key mismatch).
  AccountView account(std::string_view account_id);

 private:
  std::string code_hash(std::string_view email, std::string_view code) const;
  AccountView open_account(const Account& account) const;
  Account create_account(const std::string& email);

  ServerStorage& storage_;
  const ServerKey& key_;
  const Clock& clock_;
  AuthSettings settings_;
  DevCodeSink dev_code_sink_;
};

}  // namespace wendrix::server
