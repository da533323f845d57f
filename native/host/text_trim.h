// Trimming white space at both ends of UTF-8 text, as the host's commands and
// its shortcut-action file require.
#pragma once

#include <string_view>

namespace wendrix::host {

// `text` without leading and trailing white space: the characters with the
// Unicode White_Space property (ASCII spaces, tabs and line ends, NEL,
// no-break space, the U+2000 to U+200A spaces, line and paragraph
// separators, ...). Inner white space stays. Malformed UTF-8 is not white
// space. The result views `text`.
std::string_view trim_white_space(std::string_view text);

}  // namespace wendrix::host
