// Small text helpers shared by the store operations.
#pragma once

#include <string>
#include <string_view>

namespace wendrix {

// Removes leading and trailing white space as JavaScript's trim() knows it
// (ASCII and Unicode spaces, line breaks, U+FEFF), as the store operations do.
std::string trim(std::string_view text);

// `text` without leading and trailing characters of the Unicode White_Space
// property (ASCII spaces, tabs and line ends, NEL, no-break space, U+2000 to
// U+200A, line and paragraph separators, ...), as the desktop host's commands
// and its shortcut-action file trim. Inner white space stays; malformed UTF-8
// is not white space. The result views `text`.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);

// Length in UTF-16 code units, and the longest prefix of at most `units` code
// units that does not split a character.
std::size_t utf16_length(std::string_view utf8);
std::string utf16_prefix(std::string_view utf8, std::size_t units);

}  // namespace wendrix
