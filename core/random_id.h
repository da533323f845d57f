// Random bytes and identifiers from OpenSSL's cryptographically secure generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wendrix {

// Throws std::runtime_error when the generator fails.
std::vector<std::uint8_t> random_bytes(std::size_t count);

// A random version-4 UUID as lower-case text with hyphens.
std::string random_uuid();

}  // namespace wendrix
