#include "server/auth_service.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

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
const char* const kTooManyCodeRequests = "Too many code requests";
const char* const kTooManyEmailTries = "Too many wrong codes for this address";
const char* const kTooManyTries = "Too many sign-in attempts";
// Expired codes are kept this much longer, so a late try still hears that its code expired.
constexpr std::int64_t kExpiredCodeKeptMs = kHourMs;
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

// The key a client address is counted under: IPv4 as is (also when mapped into IPv6), IPv6
// by its /64, which a single host or site usually holds whole.
std::string client_key(std::string_view client) {
  const std::string text(client);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      char v4[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &v6.s6_addr[12], v4, sizeof v4) != nullptr) return v4;
    }
    for (int i = 8; i < 16; ++i) v6.s6_addr[i] = 0;
    char out[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr) return std::string(out) + "/64";
  }
  return text;
}

TryBudget budget(std::string key, const TryLimit& limit) {
  return TryBudget{std::move(key), limit.limit, limit.window_ms, limit.lockout_ms, limit.max_lockout_ms};
}

// "<what>, try again in N minutes": whole minutes, rounded up.
[[noreturn]] void refuse_for_now(const char* what, std::int64_t wait_ms) {
  const std::int64_t minutes = std::max<std::int64_t>(1, (wait_ms + kMinuteMs - 1) / kMinuteMs);
  throw ApiError(429, std::string(what) + ", try again in " + std::to_string(minutes) +
                          (minutes == 1 ? " minute" : " minutes"));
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

void AuthService::prune(std::int64_t now) const {
  storage_.prune(PruneBefore{now - kExpiredCodeKeptMs, now - settings_.session_idle_ms, now});
}

std::optional<std::string> AuthService::request_code(std::string_view email_text, std::string_view client) {
  const std::string email = require_email(email_text);
  const std::int64_t now = clock_.now_ms();
  prune(now);
  if (!settings_.dev_mode) {
    const std::vector<TryBudget> budgets{budget("request-client:" + client_key(client), settings_.client_code_requests),
                                         budget("request-server", settings_.server_code_requests)};
    if (const auto refused = storage_.take_try(budgets, now)) {
      refuse_for_now(kTooManyCodeRequests, refused->retry_at_ms - now);
    }
  }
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

SignIn AuthService::verify_code(std::string_view email_text, std::string_view code_text, std::string_view client) {
  const std::string email = require_email(email_text);
  const std::string_view code = trim(code_text);
  // A text that cannot be a code is no guess at the code, so it costs no attempt.
  if (!is_code_shaped(code)) throw ApiError(400, kInvalidCode);

  // Every try is taken from the budgets before the code is looked at, so that concurrent
  // tries cannot overdraw them; a refused try learns nothing about the code.
  const std::int64_t now = clock_.now_ms();
  prune(now);
  const std::string email_key = "verify-email:" + email;
  std::vector<TryBudget> budgets{budget(email_key, settings_.email_tries)};
  if (!settings_.dev_mode) {
    budgets.push_back(budget("verify-client:" + client_key(client), settings_.client_tries));
    budgets.push_back(budget("verify-server", settings_.server_tries));
  }
  if (const auto refused = storage_.take_try(budgets, now)) {
    refuse_for_now(refused->budget == 0 ? kTooManyEmailTries : kTooManyTries, refused->retry_at_ms - now);
  }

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
  // A right try is no guess: the address starts afresh, the shared budgets get it back.
  storage_.forget_tries(email_key);
  std::vector<std::string> shared;
  for (std::size_t i = 1; i < budgets.size(); ++i) shared.push_back(budgets[i].key);
  if (!shared.empty()) storage_.give_back_try(shared);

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
  const std::string hash = token_hash(authorization_header);
  const std::int64_t now = clock_.now_ms();
  auto account_id =
      storage_.use_session(hash, now, now - settings_.session_idle_ms, now - settings_.session_touch_ms);
  if (!account_id) throw ApiError(401, kInvalidToken);
  return *account_id;
}

void AuthService::end_session(const std::optional<std::string>& authorization_header) {
  if (!storage_.delete_session(token_hash(authorization_header))) throw ApiError(401, kInvalidToken);
}

int AuthService::end_all_sessions(std::string_view account_id) { return storage_.delete_account_sessions(account_id); }

std::string AuthService::token_hash(const std::optional<std::string>& authorization_header) const {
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
  return sha256(token);
}

AccountView AuthService::account(std::string_view account_id) {
  const std::optional<Account> found = storage_.account_by_id(account_id);
  if (!found) throw std::runtime_error("session of a missing account");
  return open_account(*found);
}

}  // namespace wendrix::server
