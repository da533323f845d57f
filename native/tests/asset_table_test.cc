/*
 * Tests asset lookup, content types, Brotli decoding and script digests against small tables that
 * FixtureTable compresses at run time. It then checks the asset table built into this executable
 * against the UI build it embeds.
 */
#include "native/config/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

#include "native/config/script_digest.h"

namespace wendrix {
namespace {

// Compresses at the highest quality into a buffer sized by BrotliEncoderMaxCompressedSize, then
// shrinks it to the size the encoder reports back through `size`. A failed compression throws, so
// no test runs on a bad fixture.
std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
    throw std::runtime_error("fixture compression failed");
  }
  out.resize(size);
  return out;
}

// A small table of the generated kind, built at run time.
class FixtureTable {
 public:
  // Keeps the three columns in step: index i of paths_, data_ and sizes_ describes one asset, and
  // sizes_ holds the uncompressed length that decompression is checked against.
  void add(std::string_view path, std::string_view body) {
    paths_.emplace_back(path);
    data_.push_back(brotli(body));
    sizes_.push_back(body.size());
  }
  std::vector<EmbeddedAsset> entries() const {
    std::vector<EmbeddedAsset> table;
    for (std::size_t i = 0; i < paths_.size(); ++i) table.push_back({paths_[i], data_[i], sizes_[i], ""});
    return table;
  }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<unsigned char>> data_;
  std::vector<std::size_t> sizes_;
};

// The five assets cover a root index, a target for an extensionless path (/about), a folder index
// (/docs), a script under /assets and a zero-length body.
FixtureTable site() {
  FixtureTable t;
  t.add("/index.html", "<!doctype html><p>index</p>");
  t.add("/about.html", "<p>about</p>");
  t.add("/docs/index.html", "<p>docs</p>");
  t.add("/assets/app-1.js", "console.log(1);");
  t.add("/empty.txt", "");
  return t;
}

// Because the table has /index.html, every request resolves. "index.html" gains its slash, the
// query and fragment are dropped, "/about" finds "/about.html", "/docs" finds "/docs/index.html",
// and any other miss gets the index.
TEST(AssetLookup, FindsTheFirstPresentCandidateAndFallsBackToIndex) {
  const FixtureTable fixture = site();
  const std::vector<EmbeddedAsset> table = fixture.entries();
  const struct {
    const char* request;
    const char* path;
    const char* body;
  } cases[] = {
      {"", "/index.html", "<!doctype html><p>index</p>"},
      {"/", "/index.html", "<!doctype html><p>index</p>"},
      {"/index.html", "/index.html", "<!doctype html><p>index</p>"},
      {"index.html", "/index.html", "<!doctype html><p>index</p>"},
      {"index.html?surface=quick-task", "/index.html", "<!doctype html><p>index</p>"},
      {"/?surface=notch", "/index.html", "<!doctype html><p>index</p>"},
      {"/assets/app-1.js", "/assets/app-1.js", "console.log(1);"},
      {"/assets/app-1.js?v=2#top", "/assets/app-1.js", "console.log(1);"},
      {"/assets/missing-123.js", "/index.html", "<!doctype html><p>index</p>"},
      {"/about", "/about.html", "<p>about</p>"},
      {"/about.html", "/about.html", "<p>about</p>"},
      {"/docs", "/docs/index.html", "<p>docs</p>"},
      {"/empty.txt", "/empty.txt", ""},
      // Keys match byte for byte: nothing is decoded, folded or resolved.
      {"/docs/", "/index.html", "<!doctype html><p>index</p>"},
      {"/ASSETS/app-1.js", "/index.html", "<!doctype html><p>index</p>"},
      {"/assets%2Fapp-1.js", "/index.html", "<!doctype html><p>index</p>"},
      {"//assets/app-1.js", "/index.html", "<!doctype html><p>index</p>"},
      {"/assets/../about.html", "/index.html", "<!doctype html><p>index</p>"},
      {"/../../etc/passwd", "/index.html", "<!doctype html><p>index</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::optional<ServedAsset> served = lookup_asset(table, c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, c.path);
    EXPECT_EQ(served->body, c.body);
    // The content type follows the resolved path, not the request, so "/about" is served as HTML.
    EXPECT_EQ(served->content_type, content_type_for(c.path));
  }
}

TEST(AssetLookup, WithoutIndexOnlyPresentAssetsAreFound) {
  FixtureTable fixture;
  fixture.add("/about.html", "<p>about</p>");
  const std::vector<EmbeddedAsset> table = fixture.entries();
  EXPECT_FALSE(lookup_asset(table, "/assets/missing-123.js").has_value());
  EXPECT_FALSE(lookup_asset(table, "").has_value());
  EXPECT_FALSE(lookup_asset(table, "/").has_value());
  ASSERT_TRUE(lookup_asset(table, "/about").has_value());
  EXPECT_EQ(lookup_asset(table, "/about")->body, "<p>about</p>");
  EXPECT_FALSE(lookup_asset(std::span<const EmbeddedAsset>(), "/index.html").has_value());
}

TEST(AssetContentType, ChosenByExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-DyDhLEXQ.js", "text/javascript; charset=utf-8"},
      {"/assets/index-UKonu_8h.css", "text/css; charset=utf-8"},
      {"/icon.svg", "image/svg+xml; charset=utf-8"},
      {"/manifest.json", "application/json; charset=utf-8"},
      {"/assets/index.js.map", "application/json; charset=utf-8"},
      {"/robots.txt", "text/plain; charset=utf-8"},
      {"/icons/32x32.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/assets/font.woff2", "font/woff2"},
      {"/INDEX.HTML", "text/html; charset=utf-8"},
      {"/assets/data.bin", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/v1.2/LICENSE", "application/octet-stream"},  // a dot in a folder name is no extension
      {"/archive.js.gz", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
  }
}

// Decompression must produce exactly the declared size: one byte short or over throws, as do
// truncated, non-Brotli and empty input.
TEST(AssetBrotli, DamagedDataThrows) {
  const std::string text = "const greeting = 'hello, hello, hello, hello';";
  const std::vector<unsigned char> good = brotli(text);
  EXPECT_EQ(decompress_brotli(good, text.size()), text);

  const std::vector<unsigned char> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  const std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'b', 'r', 'o', 't', 'l', 'i'};
  EXPECT_THROW(decompress_brotli(truncated, text.size()), std::runtime_error);
  EXPECT_THROW(decompress_brotli(junk, text.size()), std::runtime_error);
  EXPECT_THROW(decompress_brotli({}, text.size()), std::runtime_error);
  EXPECT_THROW(decompress_brotli(good, text.size() - 1), std::runtime_error);  // more than declared
  EXPECT_THROW(decompress_brotli(good, text.size() + 1), std::runtime_error);  // less than declared
}

// Lookup decompresses the entry it picks, so a broken body for the fallback /index.html makes even
// "/" throw rather than return an asset.
TEST(AssetBrotli, DamagedEntryMakesLookupThrow) {
  const std::vector<unsigned char> junk = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset table[] = {{"/index.html", junk, 20, ""}};
  EXPECT_THROW(lookup_asset(table, "/"), std::runtime_error);
}

// Digests are compared with fixed expected strings for an empty script and a short one; the single
// quotes are part of the returned value.
TEST(AssetScriptDigest, IsTheBase64Sha256InScriptSourceForm) {
  EXPECT_EQ(script_source_digest(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_source_digest("alert('Hello, world.');"),
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

// The table this build embedded from the real UI build.
TEST(EmbeddedAssets, HoldTheUiBuildIntact) {
  // Checks the table compiled into this build rather than a fixture. Keys start with '/' and are
  // unique, every body decompresses to its declared size, and only .js entries carry a digest,
  // equal to script_source_digest of their body.
  const std::span<const EmbeddedAsset> table = embedded_assets();
  std::set<std::string_view> paths;
  for (const EmbeddedAsset& asset : table) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_TRUE(asset.path.starts_with('/'));
    EXPECT_TRUE(paths.insert(asset.path).second) << "duplicate key";
    const std::string body = decompress_brotli(asset.brotli, asset.size);
    EXPECT_EQ(body.size(), asset.size);
    if (asset.path.ends_with(".js")) {
      EXPECT_EQ(asset.script_digest, script_source_digest(body));
    } else {
      EXPECT_TRUE(asset.script_digest.empty());
    }
  }
  // The index must exist, since every unknown path falls back to it, and at least one script must
  // be present.
  ASSERT_TRUE(paths.contains("/index.html"));
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](std::string_view p) { return p.ends_with(".js"); }));

  // Calls the one-argument lookup_asset, as the server does; a query string still resolves to the
  // index page.
  const std::optional<ServedAsset> page = lookup_asset("index.html?surface=quick-task");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");

  // Every script and style sheet the page names is in the table under exactly
  // that key (a wrong base path would send them all to the index fallback).
  const std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
  int references = 0;
  // Each src or href under /assets/ in the page must be a table key byte for byte. A count of zero
  // also fails, so a page whose references the pattern misses does not pass silently.
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), reference), end; it != end; ++it) {
    ++references;
    EXPECT_TRUE(paths.contains((*it)[1].str())) << (*it)[1].str();
  }
  EXPECT_GT(references, 0) << page->body;
}

}  // namespace
}  // namespace wendrix
