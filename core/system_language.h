// The operating system's preferred language tag, read from the environment
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG in that order, as gettext does).
#pragma once

#include <string>

namespace wendrix {

// "en" when nothing is set, or only the "C"/"POSIX" locale.
std::string system_language();

}  // namespace wendrix
