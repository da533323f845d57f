// The pixels behind default_window_icon() (app_icon.h), defined in a source
// file that wendrix_embed_icon generates from icons/32x32.png.
#pragma once

namespace wendrix::icon_pixels {

extern const int kDefaultWindowIconWidth;
extern const int kDefaultWindowIconHeight;
// Width * height * 4 bytes of straight RGBA, top row first.
extern const unsigned char kDefaultWindowIconRgba[];

}  // namespace wendrix::icon_pixels
