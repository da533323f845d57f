// The two overlay windows, the notch panel and the quick-task bar: their
// creation configs, how they are styled, placed on the screen under the pointer
// and brought onto the active workspace above every other application.
//
// Everything here touches windows: call on the main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "native/host/host.h"

namespace wendrix::host {

// An overlay: its window, its width and how far below the screen's top edge
// its top edge hangs, in points.
struct OverlayParams {
  std::string_view label;
  double width;
  double top_inset;
};

inline constexpr OverlayParams kNotchPanel{kNotchWindow, 920, 0};
inline constexpr OverlayParams kQuickTaskBar{kQuickTaskWindow, 720, 72};
inline constexpr double kNotchPanelHeight = 650;
inline constexpr double kQuickTaskBarHeight = 80;

// Borderless, transparent, above everything, staying when another
// application is active, taking clicks, without system animations.
inline constexpr OverlayStyle kOverlayStyle{
    .level = WindowLevel::above_all,
    .opaque = false,
    .shadow = false,
    .hides_when_inactive = false,
    .ignores_mouse = false,
    .animated = false,
};

// The delay of reveal_overlay_after_first_frame's second step: about two
// frames at 60 Hz, so the first frame of the page is on screen.
inline constexpr std::chrono::milliseconds kRevealDelay{34};

// The notch panel as created: hidden, 920 x 650, top centre of `display`
// (never left of its left edge), on all workspaces.
WindowConfig notch_window_config(const Rect& display);
// The quick-task bar as created: hidden, 720 x 80, placed when first shown.
WindowConfig quick_task_window_config();

// Styles the overlay (kOverlayStyle, on all workspaces) and moves it to the
// top centre of a screen, `top_inset` below its top edge; its size is kept.
// The screen: on the main thread, the first screen under the pointer (with
// the tolerances of screen_under_pointer), else the main screen; off the main
// thread or without a main screen, the window's current screen; without one,
// the window is styled but not moved.
void configure_overlay_window(Host& host, const OverlayParams& overlay);

// The overlay is shown on the active workspace; false also when it does not
// exist.
bool overlay_is_on_active_space(Host& host, std::string_view label);

// Brings a shown or hidden overlay onto the active workspace, fully opaque,
// above the others, without focus: switches it to the moving workspace
// behaviour for the moment of ordering it front, then back to resting on all
// workspaces.
void order_overlay_front_on_active_space(Host& host, std::string_view label);

// Sets the overlay's alpha to 1 now and again kRevealDelay later, so it is
// opaque once the page's first frame is drawn.
void reveal_overlay_after_first_frame(Host& host, std::string_view label);

}  // namespace wendrix::host
