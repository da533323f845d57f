// The one form an account's e-mail address takes on this server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendrix::server {

constexpr std::size_t kMaxEmailLength = 254;

// Trims ASCII white space, lower-cases ASCII letters and checks that the result is a
// plausible address: at most 254 characters, one "@", a local part of 1 to 64 characters
// without white space or control characters, and a domain of dot-separated labels
// (letters, digits, hyphens; none empty, none starting or ending with "-"; at least two
// labels). std::nullopt otherwise. Deliberately stricter than RFC 5322: a quoted local
// part or an address literal is refused rather than stored in several spellings.
std::optional<std::string> normalize_email(std::string_view text);

}  // namespace wendrix::server
