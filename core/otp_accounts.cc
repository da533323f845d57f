// One-time-code account operations of the workspace store.
#include "core/otp_accounts.h"

#include "core/otp_code.h"
#include "core/random_id.h"
#include "core/text_util.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {
// Upper bound, in UTF-16 code units, for both the issuer and the label.
constexpr std::size_t kMaxNameUnits = 80;
}  // namespace

std::optional<NewOtpAccount> new_otp_account(const std::string& issuer, const std::string& label,
                                             const std::string& secret) {
  // Trimmed before cutting, so surrounding whitespace never uses up the 80 units; the emptiness
  // check comes after the cut.
  std::string kept_label = utf16_prefix(trim(label), kMaxNameUnits);
  const std::string kept_secret = trim(secret);
  if (kept_label.empty() || kept_secret.empty()) return std::nullopt;
  // A blank issuer is allowed and kept as empty text; the secret is normalised only once it is
  // known to be non-blank.
  return NewOtpAccount{utf16_prefix(trim(issuer), kMaxNameUnits), std::move(kept_label),
                       otp::normalize_secret(kept_secret)};
}

std::optional<NewOtpAccount> otp_account_from_form(std::string_view label_field, std::string_view secret_field) {
  // The field may be a bare secret or an otpauth URI; a secret that fails to decode refuses the
  // form before any label is chosen.
  auto field = otp::read_secret_field(secret_field);
  // Computing a code is what proves the secret usable; decoding is all it can fail on.
  if (!field || !otp::decode_base32_secret(field->secret)) return std::nullopt;
  // Label fallbacks: the typed name, else the URI's account name, else its issuer, else "Account";
  // new_otp_account then trims and cuts the one chosen.
  std::string label = trim(label_field);
  if (label.empty()) label = field->label;
  if (label.empty()) label = field->issuer;
  if (label.empty()) label = "Account";
  return new_otp_account(field->issuer, label, field->secret);
}

OtpCodes current_otp_codes(const std::vector<OtpAccount>& accounts, std::int64_t unix_ms) {
  OtpCodes out;
  // One remaining time serves every code, since all accounts share the same 30 s step.
  out.remaining_ms = otp::remaining_ms(unix_ms);
  for (const auto& a : accounts) {
    if (a.deleted) continue;
    const auto key = otp::decode_base32_secret(a.secret);
    // A secret that fails to decode still gets an entry with an empty code, so every live account
    // keeps a place in list order.
    out.codes.push_back({a.id, key ? otp::totp_code(*key, unix_ms) : std::string()});
  }
  return out;
}

std::optional<std::string> WorkspaceStore::create_otp_account(const std::string& issuer, const std::string& label,
                                                              const std::string& secret) {
  const auto account = new_otp_account(issuer, label, secret);
  if (!account) return std::nullopt;
  // Each account gets a fresh random UUID and is written with no parent.
  const auto id = random_uuid();
  write_record("otp_account", id, std::nullopt, otp_payload(account->issuer, account->label, account->secret));
  return id;
}

// Deletion rewrites the record with its current issuer, label and secret and passes true as the
// last argument; an id not in the list does nothing.
void WorkspaceStore::delete_otp_account(const std::string& id) {
  for (const auto& a : otp_accounts_) {
    if (a.id != id) continue;
    const OtpAccount copy = a;
    // The loop returns at once after the write, so the list is never iterated past a call that
    // writes a record.
    write_record("otp_account", id, std::nullopt, otp_payload(copy.issuer, copy.label, copy.secret), true);
    return;
  }
}

}  // namespace wendrix
