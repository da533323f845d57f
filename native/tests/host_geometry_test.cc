#include "native/host/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace wendrix::host {
namespace {

TEST(HostGeometry, ScreenUnderPointerIncludesItsBoundsAndTolerances) {
  const Rect primary{0, 0, 1440, 900};
  const std::vector<Rect> screens{primary};
  const struct {
    const char* name;
    Point pointer;
    bool chosen;
  } cases[] = {
      {"centre", {720, 450}, true},
      {"left edge", {0, 450}, true},
      {"right edge", {1440, 450}, true},
      {"just left of the screen", {-0.5, 450}, false},
      {"just right of the screen", {1440.5, 450}, false},
      {"top edge", {720, 900}, true},
      {"40 above the top edge", {720, 940}, true},
      {"just over 40 above", {720, 940.5}, false},
      {"bottom edge", {720, 0}, true},
      {"8 below the bottom edge", {720, -8}, true},
      {"just over 8 below", {720, -8.5}, false},
  };
  for (const auto& c : cases) {
    const auto screen = screen_under_pointer(c.pointer, screens);
    EXPECT_EQ(screen.has_value(), c.chosen) << c.name;
    if (screen) {
      EXPECT_EQ(*screen, primary) << c.name;
    }
  }
}

TEST(HostGeometry, TheFirstMatchingScreenInTheSystemsOrderWins) {
  // A secondary screen above the primary: a pointer in the primary's top
  // 40-point tolerance band is also inside the secondary.
  const Rect primary{0, 0, 1440, 900};
  const Rect above{0, 900, 1920, 1080};
  const Rect right{1440, 0, 1920, 1080};
  EXPECT_EQ(screen_under_pointer({100, 920}, std::vector<Rect>{primary, above}), primary);
  EXPECT_EQ(screen_under_pointer({100, 920}, std::vector<Rect>{above, primary}), above);
  EXPECT_EQ(screen_under_pointer({2000, 500}, std::vector<Rect>{primary, right}), right);
  EXPECT_EQ(screen_under_pointer({5000, 500}, std::vector<Rect>{primary, right}), std::nullopt);
  EXPECT_EQ(screen_under_pointer({0, 0}, std::vector<Rect>{}), std::nullopt);
}

TEST(HostGeometry, OverlaysHangCentredBelowTheTopEdge) {
  EXPECT_EQ(overlay_top_left({0, 0, 1440, 900}, 920, 0), (Point{260, 900}));
  EXPECT_EQ(overlay_top_left({0, 0, 1440, 900}, 720, 72), (Point{360, 828}));
  EXPECT_EQ(overlay_top_left({1440, -180, 1920, 1080}, 920, 0), (Point{1940, 900}));
  // Wider than the screen: still centred, so it starts left of the screen.
  EXPECT_EQ(overlay_top_left({0, 0, 800, 600}, 920, 0), (Point{-60, 600}));
}

TEST(HostGeometry, CreationPositionNeverStartsLeftOfTheDisplay) {
  EXPECT_EQ(creation_top_left({0, 0, 1440, 900}, 920), (Point{260, 900}));
  EXPECT_EQ(creation_top_left({100, 0, 800, 600}, 920), (Point{100, 600}));
}

TEST(HostGeometry, FlippingConvertsYDownFramesAndIsItsOwnInverse) {
  // X11 root coordinates: a 1920 x 1080 primary monitor at the top-left and a
  // 1280 x 1024 one to its right, both top-aligned. Axis: the primary's bottom.
  const double axis = 1080;
  EXPECT_EQ(flip_y(Rect{0, 0, 1920, 1080}, axis), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(flip_y(Rect{1920, 0, 1280, 1024}, axis), (Rect{1920, 56, 1280, 1024}));
  EXPECT_EQ(flip_y(Point{10, 0}, axis), (Point{10, 1080}));  // top row of the screen
  const Rect r{1920, 0, 1280, 1024};
  EXPECT_EQ(flip_y(flip_y(r, axis), axis), r);
  EXPECT_EQ(flip_y(flip_y(Point{3, 4}, axis), axis), (Point{3, 4}));
}

}  // namespace
}  // namespace wendrix::host
