/*
 * Serves the embedded interface. lookup_asset trims the request path, tries up to four candidate
 * keys in turn against the table through find_asset, and decompresses the first hit.
 * decompress_brotli checks that the decoded length equals the entry's recorded size. The overload
 * without a table only passes in this build's table.
 */
#include "native/config/asset_table.h"

#include <brotli/decode.h>

#include <cstdint>
#include <stdexcept>

namespace wendrix {
namespace {

// The entry whose key is "/" + `key`, or nullptr.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view key) {
  for (const EmbeddedAsset& asset : table) {
    // The length test comes first, so front() never runs on an empty path: key "app.js" (6 bytes)
    // can only match a 7-byte path such as "/app.js".
    if (asset.path.size() == key.size() + 1 && asset.path.front() == '/' && asset.path.substr(1) == key) {
      return &asset;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<ServedAsset> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  // When neither "?" nor "#" occurs, find_first_of gives npos and substr keeps the whole path;
  // "/docs?x=1#top" becomes "/docs".
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path = "index.html";
  // Only one slash is dropped, so "/" becomes the empty path. None of its first three candidates
  // ("", ".html", "/index.html") can match a key, so the last candidate, "index.html", answers.
  if (!request_path.empty()) path = request_path.substr(request_path.starts_with('/') ? 1 : 0);

  // For "docs" the order is "docs", "docs.html", "docs/index.html", then "index.html". An exact
  // file always wins, and any unknown path ends on the page.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    if (const EmbeddedAsset* asset = find_asset(table, candidate)) {
      return ServedAsset{std::string(asset->path), content_type_for(asset->path),
                         decompress_brotli(asset->brotli, asset->size)};
    }
  }
  return std::nullopt;
}

std::optional<ServedAsset> lookup_asset(std::string_view request_path) {
  return lookup_asset(embedded_assets(), request_path);
}

std::string decompress_brotli(std::span<const unsigned char> data, std::size_t size) {
  // The buffer is sized to the expected length. `decoded` goes in as its capacity and comes back
  // as the count actually written.
  std::string body(size, '\0');
  std::size_t decoded = size;
  // A stream longer than `size` stops with "needs more output", which the
  // one-shot decoder reports as an error.
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(data.size(), data.data(), &decoded, reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    throw std::runtime_error("damaged Brotli data: it does not decode to " + std::to_string(size) + " bytes");
  }
  // A stream shorter than `size` still reports success, so only this comparison catches it.
  if (decoded != size) {
    throw std::runtime_error("damaged Brotli data: it decodes to " + std::to_string(decoded) + " bytes, not " +
                             std::to_string(size));
  }
  return body;
}

}  // namespace wendrix
