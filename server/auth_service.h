// Sign-in by e-mail code, sessions and the account's vault key.
//
// Rules (numbers in AuthSettings):
// - A code is 6 decimal digits, uniformly random, stored only as an HMAC under the server
//   key, valid for `code_ttl_ms`, usable once. A new request replaces the previous code.
// - An address may request `max_code_requests` codes per `code_request_window_ms`.
// - A code allows `max_wrong_codes` wrong tries; the last of them locks it: later tries fail,
//   even with the right code, until a new code is requested.
// - Tries at codes also draw on budgets that new codes do not refill (storage's TryBudget):
//   one per e-mail address (cleared by a sign-in), one per client address and one for the
//   whole server (a right try is given back to these two). A spent budget locks out for a
//   time that doubles with each lock-out. Code requests draw on a budget per client address
//   and one for the whole server. A try that a budget refuses is not evaluated.
// - Client addresses are counted per IPv4 address and per IPv6 /64 (one host's usual
//   share). In development mode the client and server-wide budgets are off.
// - A session ends when it goes unused for `session_idle_ms` (its last use is stored at most
//   every `session_touch_ms`), when it signs out, or when the account ends all its sessions.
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

// `limit` tries per `window_ms`, then lock-outs from `lockout_ms`, doubling up to `max_lockout_ms`.
struct TryLimit {
  int limit = 0;
  std::int64_t window_ms = 0;
  std::int64_t lockout_ms = 0;
  std::int64_t max_lockout_ms = 0;
};

constexpr std::int64_t kMinuteMs = 60 * 1000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

struct AuthSettings {
  bool dev_mode = false;  // hand the code back to the caller (there is no mail)
  std::int64_t code_ttl_ms = 10 * kMinuteMs;
  int max_wrong_codes = 5;
  int max_code_requests = 5;
  std::int64_t code_request_window_ms = 10 * kMinuteMs;
  TryLimit email_tries{10, kDayMs, 15 * kMinuteMs, kDayMs};
  TryLimit client_tries{30, kDayMs, 15 * kMinuteMs, kDayMs};
  // The bound on guesses the whole server evaluates: `limit` per hour.
  TryLimit server_tries{50, kHourMs, kHourMs, kHourMs};
  TryLimit client_code_requests{20, 10 * kMinuteMs, 10 * kMinuteMs, kDayMs};
  TryLimit server_code_requests{1000, 10 * kMinuteMs, 10 * kMinuteMs, 10 * kMinuteMs};
  std::int64_t session_idle_ms = 30 * kDayMs;
  std::int64_t session_touch_ms = kHourMs;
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

  // `client` is the caller's IP address as text (IPv4 or IPv6), as the HTTP layer sees it.

  // Issues a new code for `email`. Returns the code in development mode, else std::nullopt.
  // Throws ApiError 400 (not an address) or 429 (too many requests).
  std::optional<std::string> request_code(std::string_view email, std::string_view client);

  // Checks a code; on success creates the account when needed and a new session.
  // Throws ApiError 400 (invalid address, wrong or expired code) or 429 (code locked, or a
  // budget of tries spent).
  SignIn verify_code(std::string_view email, std::string_view code, std::string_view client);

  // Ends the session the header names. Throws ApiError 401 as authenticate() does.
  void end_session(const std::optional<std::string>& authorization_header);
  // Ends every session of the account; returns how many there were.
  int end_all_sessions(std::string_view account_id);

  // The account id behind an Authorization header value ("Token <token>"). Throws ApiError
  // 401: "Authentication credentials were not provided." when there is no header or it has
  // another scheme, "Invalid token." when it names no session.
  std::string authenticate(const std::optional<std::string>& authorization_header);

  // The account with its vault key opened. Throws std::runtime_error when the account is
  // gone or its key cannot be opened (a server key mismatch).
  AccountView account(std::string_view account_id);

 private:
  std::string code_hash(std::string_view email, std::string_view code) const;
  // The SHA-256 of the header's token. Throws ApiError 401 when there is none.
  std::string token_hash(const std::optional<std::string>& authorization_header) const;
  void prune(std::int64_t now) const;
  AccountView open_account(const Account& account) const;
  Account create_account(const std::string& email);

  ServerStorage& storage_;
  const ServerKey& key_;
  const Clock& clock_;
  AuthSettings settings_;
  DevCodeSink dev_code_sink_;
};

}  // namespace wendrix::server
