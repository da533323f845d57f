// Small text helpers shared by the store operations.
#pragma once

#include <string>
#include <string_view>

namespace wendrix {

// Removes leading and trailing white space (ASCII and Unicode spaces, line breaks).
std::string trim(std::string_view text);
bool is_blank(std::string_view text);

// Length in UTF-16 code units, and the longest prefix of at most `units` code
// units that does not split a character.
std::size_t utf16_length(std::string_view utf8);
std::string utf16_prefix(std::string_view utf8, std::size_t units);

}  // namespace wendrix
