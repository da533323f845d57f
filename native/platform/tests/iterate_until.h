// Test helper: runs the default GLib main context until a condition holds.
#pragma once

#include <glib.h>

namespace wendrix::platform {

// Iterates the default context until `done()` holds or `seconds` pass;
// returns `done()`.
template <typename Done>
bool iterate_until(Done done, unsigned seconds = 5) {
  bool timed_out = false;
  const guint timer = g_timeout_add_seconds(
      seconds,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done();
}

}  // namespace wendrix::platform
