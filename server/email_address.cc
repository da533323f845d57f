/*
 * Turns typed text into the one stored spelling of an address. normalize_email trims the text,
 * lower-cases ASCII letters and splits it at its single '@'. It then checks the local part byte by
 * byte with is_local_char and hands the domain to valid_domain, which walks the dot-separated
 * labels. Any failed check yields std::nullopt, so a caller gets either the canonical text or
 * nothing.
 */
#include "server/email_address.h"

namespace wendrix::server {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_label_char(char c) {
  // Only lower-case letters are accepted, because valid_domain only sees text that normalize_email
  // has already lower-cased.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Anything printable except the characters that would make the address ambiguous
// (separators, quotes, brackets). Non-ASCII bytes are allowed (internationalised local parts).
bool is_local_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Space, every control byte and DEL are refused. The comparison is unsigned, so bytes 0x80 and
  // above fall through to the switch and pass.
  if (u < 0x21 || u == 0x7F) return false;
  switch (c) {
    case '@': case '"': case '(': case ')': case ',': case ':': case ';':
    case '<': case '>': case '[': case '\\': case ']':
      return false;
    default:
      return true;
  }
}

bool valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    // With no dot left, npos as the length takes the rest of the domain; otherwise the label ends
    // just before the dot. For "a..b" the second label is empty and is refused.
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_label_char(c)) return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A single label such as "localhost" is refused.
  return labels >= 2;
}

}  // namespace

std::optional<std::string> normalize_email(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxEmailLength) return std::nullopt;

  std::string email(text);
  for (char& c : email) {
    // Only ASCII letters change; non-ASCII bytes in the local part are kept as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t at = email.find('@');
  // The address is refused when it has no '@' or a second one after the first.
  if (at == std::string::npos || email.find('@', at + 1) != std::string::npos) return std::nullopt;
  const std::string_view local = std::string_view(email).substr(0, at);
  const std::string_view domain = std::string_view(email).substr(at + 1);
  if (local.empty() || local.size() > 64) return std::nullopt;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  for (const char c : local) {
    if (!is_local_char(c)) return std::nullopt;
  }
  if (!valid_domain(domain)) return std::nullopt;
  return email;
}

}  // namespace wendrix::server
