// One-time-code accounts: ordinary sealed records of kind "otp_account",
// made and deleted through the workspace store (there is no edit). This is
// what a new account keeps of what it was given.
#pragma once

#include <optional>
#include <string>

namespace wendrix {

struct NewOtpAccount {
  std::string issuer;
  std::string label;
  std::string secret;
};

// Issuer and label trimmed and cut to 80 UTF-16 units, the secret trimmed
// and normalised (otp::normalize_secret); nothing when the label or the
// secret is blank.
std::optional<NewOtpAccount> new_otp_account(const std::string& issuer, const std::string& label,
                                             const std::string& secret);

}  // namespace wendrix
