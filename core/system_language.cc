/*
 * Returns the first usable locale tag from the environment, in gettext's order.
 */
#include "core/system_language.h"

#include <cstdlib>

namespace wendrix {

std::string system_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string tag(value);
    tag = tag.substr(0, tag.find(':'));  // LANGUAGE lists several, first is preferred
    // LANGUAGE=":de" cuts to an empty tag, so the next variable is tried; "C.UTF-8" counts as C.
    if (tag.empty() || tag == "C" || tag.rfind("C.", 0) == 0 || tag == "POSIX") continue;
    return tag;
  }
  return "en";
}

}  // namespace wendrix
