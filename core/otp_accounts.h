// One-time-code accounts: ordinary sealed records of kind "otp_account",
// made and deleted through the workspace store (there is no edit). This is
// what a new account keeps of what it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace_items.h"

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

// What the codes form adds from its name field and its secret field (a bare
// secret or an otpauth://totp/ URI): the issuer read from the URI, the name
// typed, else the URI's account name, else the issuer, else "Account", and the
// normalised secret. std::nullopt when the secret field does not read or its
// secret does not decode ("Invalid secret").
std::optional<NewOtpAccount> otp_account_from_form(std::string_view label_field, std::string_view secret_field);

// The codes shown for one instant: every account that is not deleted, in list
// order, and the milliseconds left in the current 30 s step (1 to 30000). An
// account whose secret does not decode (possible only for a record written
// elsewhere) has an empty code.
struct OtpCodes {
  struct Entry {
    std::string id;
    std::string code;
  };
  std::int64_t remaining_ms = 0;
  std::vector<Entry> codes;
};
OtpCodes current_otp_codes(const std::vector<OtpAccount>& accounts, std::int64_t unix_ms);

}  // namespace wendrix
