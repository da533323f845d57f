// The application's default window icon, also its tray image: the brand mark
// (ui/public/icon.svg) rendered at 32x32 during the build and compiled into
// the executable, so showing it never touches the file system.
#pragma once

#include <span>

namespace wendrix {

// Straight (non-premultiplied) 8-bit RGBA, row-major, top row first;
// rgba.size() == width * height * 4.
struct IconImage {
  int width;
  int height;
  std::span<const unsigned char> rgba;
};

// The 32x32 icon. Its pixels are constant and live as long as the program.
IconImage default_window_icon();

}  // namespace wendrix
