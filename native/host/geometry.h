// Points and rectangles of the desktop, and the placement rules of the
// overlay windows as pure functions over them.
//
// Coordinates: logical points (not physical pixels), y upwards. The origin is
// the bottom-left corner of the primary monitor, so a screen's `y` is its
// bottom edge and `y + height` its top edge. Platforms whose native
// coordinates run downwards (X11, GDK) convert once, at their edge, with
// `flip_y` below; nothing above the platform sees y-down values.
#pragma once

#include <optional>
#include <span>

namespace wendrix::host {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;  // left edge
  double y = 0;  // bottom edge
  double width = 0;
  double height = 0;
  double right() const { return x + width; }
  double top() const { return y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// How far beyond a screen's top and bottom edges the pointer may be and still
// choose that screen (the pointer can rest in a menu bar or on a notch edge
// that lies just outside the reported frame).
inline constexpr double kPointerToleranceAbove = 40;
inline constexpr double kPointerToleranceBelow = 8;

// The first of `screens`, in the order given, whose frame holds `pointer`:
// x within [x, right()] and y within [y - 8, top() + 40], bounds included.
// nullopt when none does.
std::optional<Rect> screen_under_pointer(Point pointer, std::span<const Rect> screens);

// Where the top-left corner of an overlay `width` points wide goes: centred
// horizontally on `screen`, `top_inset` points below its top edge. May lie
// left of the screen when the overlay is wider than it.
Point overlay_top_left(const Rect& screen, double width, double top_inset);

// The top-left corner an overlay is created at, before it is first placed:
// centred on `display` but never left of its left edge, at its top edge.
Point creation_top_left(const Rect& display, double width);

// Converts between y-down and y-up coordinates about `axis`, the y-down
// coordinate of the primary monitor's bottom edge (on X11: the primary
// monitor's y + height in root-window coordinates). A y-down rectangle
// (x, top, w, h) becomes the y-up (x, axis - top - h, w, h); a point's y
// becomes axis - y. Each function is its own inverse.
Point flip_y(Point p, double axis);
Rect flip_y(const Rect& r, double axis);

}  // namespace wendrix::host
