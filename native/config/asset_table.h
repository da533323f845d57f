// The user interface compiled into the executable, and how a request path
// finds its asset.
//
// The table is generated at build time by wendrix_embed_assets from the UI
// build's output: one entry per file, keyed by its path with a leading "/",
// holding the Brotli-compressed bytes, decompressed on each lookup. It is
// constant for the life of the process.
//
// A request path is only ever compared, byte for byte, with the table's keys:
// no percent-decoding, no case folding, no "." or ".." resolution. Nothing
// here touches the file system, so no request path can reach a file outside
// the table; an unknown path gets the page "index.html".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "native/config/content_type.h"

namespace wendrix {

struct EmbeddedAsset {
  std::string_view path;                 // "/index.html", "/assets/index-XXXX.js"
  std::span<const unsigned char> brotli;  // the file, Brotli-compressed
  std::size_t size;                       // the file's size, uncompressed
  std::string_view script_digest;         // scripts (".js"): "'sha256-…'"; else empty
};

struct ServedAsset {
  std::string path;  // the table key that answered, with its leading "/"
  std::string content_type;
  std::string body;  // decompressed
};

// The table of this build's user interface.
std::span<const EmbeddedAsset> embedded_assets();

// Finds the asset for `request_path`:
//   1. anything from the first "?" or "#" on is dropped (callers normally
//      strip the query already);
//   2. an empty path means "index.html", otherwise one leading "/" is dropped;
//   3. the first present of: path, path + ".html", path + "/index.html",
//      "index.html".
// std::nullopt only when even "index.html" is absent. Throws
// std::runtime_error when the found entry's data is damaged.
// Cost: a linear scan of the table per candidate, plus the decompression.
std::optional<ServedAsset> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// lookup_asset over embedded_assets().
std::optional<ServedAsset> lookup_asset(std::string_view request_path);

// The `size` bytes that `data` decompresses to. Throws std::runtime_error when
// `data` is not one complete Brotli stream of exactly `size` bytes (a damaged
// stream that still decodes to `size` bytes is not detectable: Brotli carries
// no checksum).
std::string decompress_brotli(std::span<const unsigned char> data, std::size_t size);

}  // namespace wendrix
