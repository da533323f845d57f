/*
 * Pure arithmetic on y-up rectangles, without platform calls.
 */
#include "native/host/geometry.h"

#include <algorithm>

namespace wendrix::host {

std::optional<Rect> screen_under_pointer(Point pointer, std::span<const Rect> screens) {
  for (const Rect& s : screens) {
    const bool in_x = s.x <= pointer.x && pointer.x <= s.right();
    // The band is asymmetric: for a screen at y 0 with height 900, pointer y from -8 up to 940
    // matches.
    const bool in_y = s.y - kPointerToleranceBelow <= pointer.y && pointer.y <= s.top() + kPointerToleranceAbove;
    if (in_x && in_y) return s;
  }
  return std::nullopt;
}

Point overlay_top_left(const Rect& screen, double width, double top_inset) {
  // Example: screen x 0, width 1440, overlay 920 gives x 260; inset 72 below a top of 900 gives y
  // 828.
  return {screen.x + (screen.width - width) * 0.5, screen.top() - top_inset};
}

Point creation_top_left(const Rect& display, double width) {
  return {display.x + std::max((display.width - width) * 0.5, 0.0), display.top()};
}

Point flip_y(Point p, double axis) { return {p.x, axis - p.y}; }

Rect flip_y(const Rect& r, double axis) { return {r.x, axis - r.y - r.height, r.width, r.height}; }

}  // namespace wendrix::host
