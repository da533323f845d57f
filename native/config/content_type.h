// Content types of the user-interface assets, chosen from the file name's
// extension alone (the assets are our own build's output, never sniffed).
#pragma once

#include <string>
#include <string_view>

namespace wendrix {

// By the extension of the last path segment, ignoring ASCII case: html, js,
// css, svg, png, ico, json, woff2, map, txt; anything else is
// "application/octet-stream". Text types carry "; charset=utf-8".
std::string content_type_for(std::string_view path);

// True for the text formats above (html, js, css, svg, json, map, txt): the
// ones served with a charset and compressed with Brotli's text hint.
bool is_text_asset(std::string_view path);

}  // namespace wendrix
