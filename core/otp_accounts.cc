// One-time-code account operations of the workspace store.
#include "core/otp_accounts.h"

#include "core/otp_code.h"
#include "core/random_id.h"
#include "core/text_util.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {
constexpr std::size_t kMaxNameUnits = 80;
}  // namespace

std::optional<NewOtpAccount> new_otp_account(const std::string& issuer, const std::string& label,
                                             const std::string& secret) {
  std::string kept_label = utf16_prefix(trim(label), kMaxNameUnits);
  const std::string kept_secret = trim(secret);
  if (kept_label.empty() || kept_secret.empty()) return std::nullopt;
  return NewOtpAccount{utf16_prefix(trim(issuer), kMaxNameUnits), std::move(kept_label),
                       otp::normalize_secret(kept_secret)};
}

std::optional<std::string> WorkspaceStore::create_otp_account(const std::string& issuer, const std::string& label,
                                                              const std::string& secret) {
  const auto account = new_otp_account(issuer, label, secret);
  if (!account) return std::nullopt;
  const auto id = random_uuid();
  write_record("otp_account", id, std::nullopt, otp_payload(account->issuer, account->label, account->secret));
  return id;
}

void WorkspaceStore::delete_otp_account(const std::string& id) {
  for (const auto& a : otp_accounts_) {
    if (a.id != id) continue;
    const OtpAccount copy = a;
    write_record("otp_account", id, std::nullopt, otp_payload(copy.issuer, copy.label, copy.secret), true);
    return;
  }
}

}  // namespace wendrix
