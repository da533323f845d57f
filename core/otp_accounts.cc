// One-time-code account operations of the workspace store. Accounts are
// ordinary sealed records of kind "otp_account"; there is no edit operation.
#include "core/otp_code.h"
#include "core/random_id.h"
#include "core/text_util.h"
#include "core/workspace_store.h"

namespace wendrix {
namespace {
constexpr std::size_t kMaxNameUnits = 80;
}  // namespace

std::optional<std::string> WorkspaceStore::create_otp_account(const std::string& issuer, const std::string& label,
                                                              const std::string& secret) {
  const std::string kept_label = utf16_prefix(trim(label), kMaxNameUnits);
  const std::string kept_secret = trim(secret);
  if (kept_label.empty() || kept_secret.empty()) return std::nullopt;
  const std::string kept_issuer = utf16_prefix(trim(issuer), kMaxNameUnits);
  const auto id = random_uuid();
  write_record("otp_account", id, std::nullopt, otp_payload(kept_issuer, kept_label, otp::normalize_secret(kept_secret)));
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
