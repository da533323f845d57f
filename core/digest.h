// SHA-256 as lower-case hex text.
#pragma once

#include <string>
#include <string_view>

namespace wendrix {

std::string sha256_hex(std::string_view data);

}  // namespace wendrix
