// The digest a content security policy uses to allow one script by content.
#pragma once

#include <string>
#include <string_view>

namespace wendrix {

// "'sha256-<base64 of SHA-256(content)>'", the script-source form, quotes
// included. Throws std::runtime_error when OpenSSL fails.
std::string script_source_digest(std::string_view content);

}  // namespace wendrix
