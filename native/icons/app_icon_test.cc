#include "native/icons/app_icon.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace wendrix {
namespace {

using Bytes = std::vector<unsigned char>;

struct Rgba {
  int r, g, b, a;
};

// The artwork's two colours: the rounded square and the "W".
constexpr Rgba kBackground{0x1a, 0x18, 0x15, 0xff};
constexpr Rgba kMark{0xf0, 0xec, 0xe4, 0xff};

Rgba pixel(const IconImage& icon, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * icon.width + x) * 4;
  return {icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
}

bool near(const Rgba& got, const Rgba& want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

Bytes read_icon_file(const std::string& name) {
  const std::string path = std::string(WENDRIX_ICON_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot open " << path;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | std::uint32_t{b[at + 1]} << 8; }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Checks `png` (starting at `at`) is an 8-bit RGBA PNG of edge x edge pixels.
void expect_rgba_png(const Bytes& png, std::size_t at, std::uint32_t edge, const std::string& what) {
  static const Bytes kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GE(png.size(), at + 33) << what << " is too short for a PNG";
  EXPECT_EQ(Bytes(png.begin() + at, png.begin() + at + 8), kSignature) << what;
  EXPECT_EQ(std::string(png.begin() + at + 12, png.begin() + at + 16), "IHDR") << what;
  EXPECT_EQ(be32(png, at + 16), edge) << what << " width";
  EXPECT_EQ(be32(png, at + 20), edge) << what << " height";
  EXPECT_EQ(png[at + 24], 8) << what << " bit depth";
  EXPECT_EQ(png[at + 25], 6) << what << " colour type (6 is RGBA)";
}

TEST(DefaultWindowIcon, Is32By32StraightRgba) {
  const IconImage icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  EXPECT_EQ(icon.rgba.size(), 4096u);
}

TEST(DefaultWindowIcon, RoundedCornersAreTransparentAndTheSquareOpaque) {
  const IconImage icon = default_window_icon();
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {2, 2}, {29, 29}}) {
    EXPECT_EQ(pixel(icon, x, y).a, 0) << "pixel " << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{15, 15}, {16, 16}, {1, 16}, {30, 16}, {16, 1}, {16, 30}}) {
    EXPECT_EQ(pixel(icon, x, y).a, 255) << "pixel " << x << "," << y;
  }
}

// Channel order and row order: the "W" starts near the top left, so flipping
// the rows or swapping red and blue would move or change these pixels.
TEST(DefaultWindowIcon, HoldsTheArtworkTopRowFirstInRgbOrder) {
  const IconImage icon = default_window_icon();
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_TRUE(near(pixel(icon, 16, 5), kBackground, 2));
  EXPECT_TRUE(near(pixel(icon, 8, 11), kMark, 2)) << "top of the W's left stroke";
  EXPECT_TRUE(near(pixel(icon, 8, 20), kBackground, 2)) << "the same pixel with the rows flipped";
}

// The corners' anti-aliased pixels keep the square's colour at any alpha;
// premultiplied pixels would darken towards black as alpha falls.
TEST(DefaultWindowIcon, EdgePixelsAreNotPremultiplied) {
  const IconImage icon = default_window_icon();
  ASSERT_EQ(icon.rgba.size(), 4096u);
  int faint = 0;
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const Rgba p = pixel(icon, x, y);
      if (p.a == 0 || p.a >= 128) continue;
      ++faint;
      EXPECT_TRUE(near({p.r, p.g, p.b, 0xff}, kBackground, 6))
          << "pixel " << x << "," << y << " is " << p.r << "," << p.g << "," << p.b << " at alpha " << p.a;
    }
  }
  EXPECT_GT(faint, 0) << "no anti-aliased corner pixels to check";
}

TEST(IconSet, PngsAreRgbaAtTheirSizes) {
  const struct {
    const char* name;
    std::uint32_t edge;
  } cases[] = {{"16x16.png", 16}, {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) expect_rgba_png(read_icon_file(c.name), 0, c.edge, c.name);
}

// An icns file is "icns", its total length, then elements (type, length
// including this 8-byte header) that fill the rest exactly.
TEST(IconSet, IcnsHoldsThe32And128And256Images) {
  const Bytes icns = read_icon_file("icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::set<std::string> types;
  std::size_t at = 8;
  while (at + 8 <= icns.size()) {
    const std::uint32_t length = be32(icns, at + 4);
    ASSERT_GE(length, 8u) << "element at " << at;
    types.insert(std::string(icns.begin() + at, icns.begin() + at + 4));
    at += length;
  }
  EXPECT_EQ(at, icns.size()) << "elements do not fill the file";
  for (const char* type : {"il32", "it32", "ic08"}) EXPECT_TRUE(types.contains(type)) << type;
}

// ICO: reserved 0, type 1 (icon), count, then 16-byte entries; width 0 means 256.
TEST(IconSet, IcoHoldsThe32And256Images) {
  const Bytes ico = read_icon_file("icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);
  const std::uint32_t count = le16(ico, 4);
  ASSERT_GE(count, 2u);
  ASSERT_GE(ico.size(), 6 + 16 * count);
  std::set<int> edges;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const int edge = ico[entry] == 0 ? 256 : ico[entry];
    EXPECT_EQ(ico[entry + 1], ico[entry]) << "entry " << i << " is not square";
    const std::uint32_t size = le32(ico, entry + 8);
    const std::uint32_t offset = le32(ico, entry + 12);
    EXPECT_LE(std::uint64_t{offset} + size, ico.size()) << "entry " << i << " runs past the end";
    edges.insert(edge);
    // The 256x256 image is stored as PNG, which Windows expects at that size.
    if (edge == 256 && offset + 33 <= ico.size()) expect_rgba_png(ico, offset, 256, "icon.ico's 256x256 image");
  }
  EXPECT_TRUE(edges.contains(32));
  EXPECT_TRUE(edges.contains(256));
}

}  // namespace
}  // namespace wendrix
