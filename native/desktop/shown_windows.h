// The desktop's windows as the sync tick sees them: it syncs only while one
// of them is shown (mapped), and does nothing while every window is hidden.
#pragma once

#include <asio/post.hpp>

#include "core/workspace_files.h"
#include "native/platform/gtk_platform.h"

namespace wendrix::desktop {

// Hands each change to the store on its loop. Undo with
// gtk.on_shown_changed(nullptr) before the store goes.
inline void follow_shown_windows(platform::GtkPlatform& gtk, OpenWorkspace& workspace) {
  gtk.on_shown_changed([&workspace](bool shown) {
    asio::post(*workspace.loop, [&workspace, shown] { workspace.store->set_window_visible(shown); });
  });
}

}  // namespace wendrix::desktop
