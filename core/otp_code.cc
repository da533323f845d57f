/*
 * Turns a stored secret into six-digit time-based codes and reads the secret field of the codes
 * form. read_secret_field trims the text and either normalises a bare secret or passes an otpauth
 * URI to read_otpauth_uri. That function checks that the host is "totp", percent-decodes the label
 * and the form-encoded query, and splits the issuer from the label. decode_base32_secret turns
 * normalised text into key bytes. totp_code hashes the 30 s step counter with HMAC-SHA-1 and
 * truncates the result to six digits, and remaining_ms tells how long the current code lasts. No
 * state is kept between calls.
 */
#include "core/otp_code.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace wendrix::otp {
namespace {

// A character's index in this string is its 5-bit base32 value, which decode_base32_secret looks
// up with find().
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::int64_t kStepMs = 30'000;
// 10^6 leaves exactly six decimal digits, so this must agree with kCodeDigits.
constexpr std::uint32_t kCodeModulus = 1'000'000;
constexpr std::size_t kCodeDigits = 6;

// Matches the six characters that std::isspace accepts in the C locale, without depending on a
// locale or needing an unsigned cast.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII-only mapping: bytes of multi-byte UTF-8 characters are left unchanged.
char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size check comes first, so the loop never reads past the shorter view.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Returns a narrower view of the same buffer, so the result is valid only while the caller's text
// lives.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Floor division keeps the step boundaries at multiples of 30 s before the epoch too.
std::int64_t step_of(std::int64_t unix_ms) {
  std::int64_t step = unix_ms / kStepMs;
  // Example: unix_ms -1 gives -1 / 30000 = 0 with remainder -1, so the step becomes -1 rather than
  // 0.
  if (unix_ms % kStepMs < 0) --step;
  return step;
}

// The -1 for a non-hex character is what percent_decode tests to reject a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts well-formed UTF-8 only (no overlongs, surrogates or code points past U+10FFFF),
// so decoded URI text can go into JSON payloads unchanged.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t code_point = lead;
    char32_t minimum = 0;
    // Leads F5 to F7 pass here but produce code points above U+10FFFF, which the range check below
    // rejects.
    if (lead >= 0xF0 && lead <= 0xF7) {
      length = 4;
      code_point = lead & 0x07;
      minimum = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
      minimum = 0x800;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
      minimum = 0x80;
    } else if (lead >= 0x80) {
      return false;
    }
    // A sequence cut off by the end of the text is rejected before any continuation byte is read.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      // Each continuation byte must have the form 10xxxxxx and contributes its low six bits.
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Example: C0 80 decodes to 0, below the minimum 0x80 for two bytes, so it is rejected as
    // overlong; ED A0 80 decodes to D800 and is rejected as a surrogate.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Decodes %XX escapes (and "+" as a space when `plus_is_space`). std::nullopt for a
// "%" not followed by two hex digits, or for bytes that are not UTF-8 text.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Fewer than two characters after "%" (such as "%4" at the end) is malformed.
      if (text.size() - i < 3) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // A decoded byte may be anything; only the whole result is checked for UTF-8.
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips the two hex digits, and the loop's increment moves past them.
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // Validation waits until the end because one character can span several escapes, as "%C3%A9"
  // does.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// An unset optional means the parameter did not appear; a parameter given with no value holds "".
struct QueryParams {
  std::optional<std::string> secret;
  std::optional<std::string> issuer;
};

// Form-decodes the query, keeping the first `secret` and `issuer`; every other
// parameter is skipped but must still be well formed.
std::optional<QueryParams> parse_query(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pairs, from "&&" or a trailing "&", are skipped.
    if (pair.empty()) continue;

    const std::size_t eq = pair.find('=');
    const auto name = percent_decode(pair.substr(0, eq), true);
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    const auto value = percent_decode(raw_value, true);
    // A single malformed name or value makes the whole query invalid, even for a parameter that is
    // not used.
    if (!name || !value) return std::nullopt;

    // Only the first occurrence is kept, so "secret=A&secret=B" keeps "A".
    if (*name == "secret" && !params.secret) params.secret = *value;
    if (*name == "issuer" && !params.issuer) params.issuer = *value;
  }
  return params;
}

std::optional<SecretField> read_otpauth_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "otpauth://";
  // REQUIRES: `uri` begins with the prefix in any letter case; read_secret_field checks this
  // before calling.
  uri.remove_prefix(kPrefix.size());

  // The fragment plays no part; the query ends where it starts.
  uri = uri.substr(0, uri.find('#'));

  const std::size_t host_end = uri.find_first_of("/?");
  const std::string_view host = uri.substr(0, host_end);
  // The authority must be exactly the host: user info or a port are not accepted.
  if (!equals_ignoring_case(host, "totp")) return std::nullopt;
  // The rest keeps its leading "/", which is stripped from the path below.
  uri = host_end == std::string_view::npos ? std::string_view{} : uri.substr(host_end);

  const std::size_t query_start = uri.find('?');
  std::string_view path = uri.substr(0, query_start);
  const std::string_view query =
      query_start == std::string_view::npos ? std::string_view{} : uri.substr(query_start + 1);

  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A "+" in the label stays literal; only query parameters treat it as a space.
  const auto label_part = percent_decode(path, false);
  const auto params = parse_query(query);
  if (!label_part || !params || !params->secret) return std::nullopt;

  SecretField field;
  field.secret = normalize_secret(*params->secret);
  // A secret made only of spaces, "=" and "-" normalises to nothing and is rejected.
  if (field.secret.empty()) return std::nullopt;

  // The label splits at its first colon. Without a colon the whole label is the label and no
  // issuer comes from it.
  const std::size_t colon = label_part->find(':');
  const std::string_view whole = *label_part;
  const std::string_view label_issuer =
      colon == std::string::npos ? std::string_view{} : whole.substr(0, colon);
  field.label = trim(colon == std::string::npos ? whole : whole.substr(colon + 1));

  const std::string_view param_issuer =
      params->issuer ? trim(*params->issuer) : std::string_view{};
  // The issuer parameter wins unless it is empty after trimming: "Issuer:name?issuer=Other" gives
  // issuer "Other", while "Issuer:name" alone gives "Issuer".
  field.issuer = param_issuer.empty() ? trim(label_issuer) : param_issuer;
  return field;
}

}  // namespace

// Nothing is validated here: characters outside base32 are kept, so decode_base32_secret can
// reject them.
std::string normalize_secret(std::string_view secret) {
  std::string out;
  out.reserve(secret.size());
  for (const char c : secret) {
    if (is_space(c) || c == '=' || c == '-') continue;
    out.push_back(to_upper(c));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base32_secret(std::string_view secret) {
  const std::string normalized = normalize_secret(secret);
  std::vector<std::uint8_t> key;
  // Each character carries 5 bits, so 16 characters give 80 bits, which is 10 bytes.
  key.reserve(normalized.size() * 5 / 8);

  // Invariant: fewer than 8 bits are pending after each character.
  std::uint32_t buffer = 0;
  int pending_bits = 0;
  for (const char c : normalized) {
    const std::size_t value = kBase32Alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    // At most 7 bits are pending before the shift, so the buffer never holds more than 12 bits.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    pending_bits += 5;
    if (pending_bits >= 8) {
      pending_bits -= 8;
      key.push_back(static_cast<std::uint8_t>(buffer >> pending_bits));
      // Example "MZ": M=12, then Z=25 gives 12<<5|25 = 409 with 10 bits pending. One byte 409>>2 =
      // 102 is written, and the 2 leftover bits are dropped at the end.
      buffer &= (1u << pending_bits) - 1;
    }
  }
  // Empty input, or a single character (5 bits), yields no whole byte.
  if (key.empty()) return std::nullopt;
  return key;
}

std::string totp_code(const std::vector<std::uint8_t>& key, std::int64_t unix_ms) {
  // A negative step is converted modulo 2^64, so every step maps to some counter.
  auto counter = static_cast<std::uint64_t>(step_of(unix_ms));
  std::array<unsigned char, 8> message{};
  // Fills the 8-byte counter from the back, giving big-endian order: step 1 becomes 00 00 00 00 00
  // 00 00 01.
  for (auto it = message.rbegin(); it != message.rend(); ++it) {
    *it = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }

  // HMAC() wants a non-null key pointer even for an empty key.
  static constexpr unsigned char kNoKey = 0;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (HMAC(EVP_sha1(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
           message.data(), message.size(), digest.data(), &digest_size) == nullptr ||
      digest_size != 20) {
    throw std::runtime_error("HMAC-SHA-1 failed");
  }

  // The low four bits of the last digest byte choose where the 4-byte window starts, from 0 to 15.
  const unsigned offset = digest[digest_size - 1] & 0x0F;
  // The top bit is masked, so the value fits in 31 bits.
  const std::uint32_t truncated = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                                  (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                                  (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                                  static_cast<std::uint32_t>(digest[offset + 3]);

  std::string code(kCodeDigits, '0');
  // Example: 1234567 % 10^6 = 234567. The digits are written from the right, so a remainder of 42
  // gives "000042".
  std::uint32_t rest = truncated % kCodeModulus;
  for (auto it = code.rbegin(); it != code.rend(); ++it) {
    *it = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  return code;
}

std::int64_t remaining_ms(std::int64_t unix_ms) {
  std::int64_t into_step = unix_ms % kStepMs;
  // Brings negative remainders into 0..29999, so times before the epoch behave like later ones.
  if (into_step < 0) into_step += kStepMs;
  // Example: 30000 is at the start of a step and gives 30000, never 0; -1 gives a remainder of
  // 29999 and returns 1.
  return kStepMs - into_step;
}

std::optional<SecretField> read_secret_field(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;

  constexpr std::string_view kPrefix = "otpauth://";
  // A text shorter than the prefix yields a shorter view, which fails the size comparison.
  if (equals_ignoring_case(text.substr(0, kPrefix.size()), kPrefix)) {
    return read_otpauth_uri(text);
  }
  // Text of nothing but "=" and "-" leaves no secret at all.
  std::string secret = normalize_secret(text);
  if (secret.empty()) return std::nullopt;
  // A bare secret has no issuer or label.
  return SecretField{.issuer = {}, .label = {}, .secret = std::move(secret)};
}

}  // namespace wendrix::otp
