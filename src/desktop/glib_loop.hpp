#pragma once
// Ending a GLib main loop that runs on a thread of its own, from any thread.

#include <glib.h>

#include <memory>

#include "rt/owned_thread.hpp"

namespace kestrune::desktop {

// The loop's thread quits it at its next turn (the quit is queued on the
// loop's context). The stop keeps the loop alive as long as it is held, so
// quit may call it while the loop's owner lets go.
inline rt::StopFn loop_quitter(GMainLoop* loop) {
  std::shared_ptr<GMainLoop> held(g_main_loop_ref(loop), g_main_loop_unref);
  return [held] {
    g_main_context_invoke_full(
        g_main_loop_get_context(held.get()), G_PRIORITY_DEFAULT,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(held.get()), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
  };
}

}  // namespace kestrune::desktop
