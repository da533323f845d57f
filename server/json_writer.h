// Hand-written JSON output for the large sync responses. A pull of 10 000 records is about
// 15 MB of text; appending straight into one string is several times faster than building
// a nlohmann::json tree and dumping it.
#pragma once

#include <string>
#include <string_view>

namespace wendrix::server {

// Appends `text` as a JSON string literal (quotes included). REQUIRES: `text` is valid
// UTF-8 (true of every string the server stores: they all came through the JSON parser).
void append_json_string(std::string& out, std::string_view text);

}  // namespace wendrix::server
