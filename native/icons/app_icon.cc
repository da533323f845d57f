/*
 * Wraps the build-generated pixel array in an IconImage whose span covers width × height × 4
 * bytes, one per RGBA channel; 32 × 32 × 4 gives 4096.
 */
#include "native/icons/app_icon.h"

#include <cstddef>

#include "native/icons/default_window_icon_pixels.h"

namespace wendrix {

IconImage default_window_icon() {
  using namespace icon_pixels;
  const auto size = static_cast<std::size_t>(kDefaultWindowIconWidth) * kDefaultWindowIconHeight * 4;
  return {kDefaultWindowIconWidth, kDefaultWindowIconHeight, {kDefaultWindowIconRgba, size}};
}

}  // namespace wendrix
