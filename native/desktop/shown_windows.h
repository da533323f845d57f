// The desktop's windows as the sync tick sees them: it syncs only while one
// of them is shown (mapped), and does nothing while every window is hidden.
#pragma once

#include "native/pages/store_runtime.h"
#include "native/platform/gtk_platform.h"

namespace wendrix::desktop {

// Hands each change to the runtime. Undo with gtk.on_shown_changed(nullptr)
// before the runtime goes.
inline void follow_shown_windows(platform::GtkPlatform& gtk, StoreRuntime& runtime) {
  gtk.on_shown_changed([&runtime](bool shown) { runtime.report_shown([shown] { return shown; }); });
}

}  // namespace wendrix::desktop
