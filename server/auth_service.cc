#include "server/auth_service.h"

#include <cstdio>
#include <stdexcept>

#include "server/api_error.h"
#include "server/base64url.h"
#include "server/crypto.h"
#include "server/email_address.h"

namespace wendrix::server {
namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kVaultKeyBytes = 32;
constexpr std::size_t kCodeDigits = 6;

const char* const kInvalidEmail = "Enter a valid e-mail address";
const char* const kInvalidCode = "Invalid code";
const char* const kExpiredCode = "Code expired, request a new one";
const char* const kLockedCode = "Too many wrong codes, request a new one";
const char* const kTooManyRequests = "Too many code requests for this address, try again in a few minutes";
const char* const kNoCredentials = "Authentication credentials were not provided.";
const char* const kInvalidToken = "Invalid token.";

std::string require_email(std::string_view text) {
  auto email = normalize_email(text);
  if (!email) throw ApiError(400, kInvalidEmail);
  return *email;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_code_shaped(std::string_view code) {
  if (code.size() != kCodeDigits) return false;
  for (const char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Binds a sealed vault key to its account: a row copied onto another account will not open.
std::string vault_key_aad(std::string_view account_id) {
  return "wendrix-server/vault-key/" + std::string(account_id);
}

}  // namespace

AuthService::AuthService(ServerStorage& storage, const ServerKey& key, const Clock& clock, AuthSettings settings,
                         DevCodeSink dev_code_sink)
    : storage_(storage), key_(key), clock_(clock), settings_(settings), dev_code_sink_(std::move(dev_code_sink)) {}

std::string AuthService::code_hash(std::string_view email, std::string_view code) const {
  // Keyed by the address too, so equal codes of two addresses have different hashes.
  std::string message(email);
  message += '\n';
  message += code;
  return hmac_sha256(key_.code_hash_key(), message);
}

std::optional<std::string> AuthService::request_code(std::string_view email_text) {
  const std::string email = require_email(email_text);
  const std::int64_t now = clock_.now_ms();
  if (!storage_.try_record_code_request(email, now, settings_.code_request_window_ms, settings_.max_code_requests)) {
    throw ApiError(429, kTooManyRequests);
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(random_below(1'000'000)));
  const std::string code(digits);
  storage_.replace_login_code(email, code_hash(email, code), now + settings_.code_ttl_ms);
  if (!settings_.dev_mode) return std::nullopt;
  if (dev_code_sink_) dev_code_sink_(email, code);
  return code;
}

SignIn AuthService::verify_code(std::string_view email_text, std::string_view code_text) {
  const std::string email = require_email(email_text);
  const std::string_view code = trim(code_text);
  // A text that cannot be a code is no guess at the code, so it costs no attempt.
  if (!is_code_shaped(code)) throw ApiError(400, kInvalidCode);

  const std::optional<CodeAttempt> attempt = storage_.count_code_attempt(email);
  if (!attempt) throw ApiError(400, kInvalidCode);
  // More attempts than allowed wrong ones means the allowed ones were all wrong.
  if (attempt->attempts > settings_.max_wrong_codes) throw ApiError(429, kLockedCode);
  if (clock_.now_ms() >= attempt->expires_at_ms) throw ApiError(400, kExpiredCode);
  const std::string hash = code_hash(email, code);
  if (!constant_time_equal(hash, attempt->code_hash)) {
    // The last allowed wrong try locks the code, and says so.
    if (attempt->attempts >= settings_.max_wrong_codes) throw ApiError(429, kLockedCode);
    throw ApiError(400, kInvalidCode);
  }
  // Another request may have used the same code a moment ago; only one of them wins.
  if (!storage_.consume_login_code(email, hash)) throw ApiError(400, kInvalidCode);

  std::optional<Account> account = storage_.account_by_email(email);
  if (!account) account = create_account(email);

  const std::string token = base64url_encode(random_bytes(kTokenBytes));
  storage_.insert_session(sha256(token), account->id, clock_.now_ms());
  return SignIn{token, open_account(*account)};
}

Account AuthService::create_account(const std::string& email) {
  Account candidate;
  candidate.id = random_uuid_v4();
  candidate.email = email;
  const std::string vault_key = random_bytes(kVaultKeyBytes);
  candidate.sealed_vault_key = aes_gcm_seal(key_.vault_seal_key(), vault_key, vault_key_aad(candidate.id));
  return storage_.insert_account_if_absent(candidate, clock_.now_ms());
}

AccountView AuthService::open_account(const Account& account) const {
  const auto vault_key = aes_gcm_open(key_.vault_seal_key(), account.sealed_vault_key, vault_key_aad(account.id));
  if (!vault_key) throw std::runtime_error("cannot open the vault key of an account");
  return AccountView{account.id, account.email, base64url_encode(*vault_key)};
}

std::string AuthService::authenticate(const std::optional<std::string>& authorization_header) {
  if (!authorization_header) throw ApiError(401, kNoCredentials);
  const std::string_view value = trim(*authorization_header);
  const std::size_t space = value.find(' ');
  const std::string_view scheme = value.substr(0, space);
  if (!iequals(scheme, "token")) throw ApiError(401, kNoCredentials);
  if (space == std::string_view::npos) throw ApiError(401, kInvalidToken);
  const std::string_view token = trim(value.substr(space + 1));
  // Anything that is not 32 bytes of base64url names no session; do not bother the database.
  const auto bytes = base64url_decode(token);
  if (!bytes || bytes->size() != kTokenBytes) throw ApiError(401, kInvalidToken);
  auto account_id = storage_.session_account(sha256(token));
  if (!account_id) throw ApiError(401, kInvalidToken);
  return *account_id;
}

AccountView AuthService::account(std::string_view account_id) {
  const std::optional<Account> found = storage_.account_by_id(account_id);
  if (!found) throw std::runtime_error("session of a missing account");
  return open_account(*found);
}

}  // namespace wendrix::server
