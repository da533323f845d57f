/*
 * Maps a path's extension to a row of kTypes through row_for. content_type_for and is_text_asset
 * read the same row, so every type that carries a charset is also a text asset.
 */
#include "native/config/content_type.h"

#include <array>
#include <cctype>

namespace wendrix {
namespace {

struct TypeRow {
  std::string_view extension;
  std::string_view type;
  bool text;
};

constexpr std::array<TypeRow, 10> kTypes{{
    {"html", "text/html", true},
    {"js", "text/javascript", true},
    {"css", "text/css", true},
    {"svg", "image/svg+xml", true},
    {"json", "application/json", true},
    {"map", "application/json", true},
    {"txt", "text/plain", true},
    {"png", "image/png", false},
    {"ico", "image/x-icon", false},
    {"woff2", "font/woff2", false},
}};

// The row for the extension of the last segment of `path`, or nullptr.
const TypeRow* row_for(std::string_view path) {
  // With no "/", npos + 1 wraps to 0 and the whole path is the name.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  // A name without a dot gets no row, and so "application/octet-stream" and not text.
  if (dot == std::string_view::npos) return nullptr;
  std::string extension(name.substr(dot + 1));
  // Lowercased so "LOGO.PNG" finds the "png" row; only the part after the last dot counts
  // ("a.min.js" gives "js").
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const TypeRow& row : kTypes) {
    if (row.extension == extension) return &row;
  }
  return nullptr;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  const TypeRow* row = row_for(path);
  if (!row) return "application/octet-stream";
  std::string type(row->type);
  // For example, "app.JS" gives "text/javascript; charset=utf-8".
  if (row->text) type += "; charset=utf-8";
  return type;
}

bool is_text_asset(std::string_view path) {
  const TypeRow* row = row_for(path);
  return row && row->text;
}

}  // namespace wendrix
