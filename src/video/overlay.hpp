#pragma once
// What a viewer window's overlay shows, shared between the UI and the window
// manager thread. The overlay drawing comes with the native video windows.

#include <mutex>
#include <string>
#include <vector>

namespace kestrune::video::overlay {

struct OverlayState {
  std::string label;
  std::vector<std::string> watchers;
  bool focused = false;
  bool fullscreen = false;
  bool popped_out = false;
  bool dockable = false;  // the pop-out and pin-back control shows only then
};

// Locked for one read or one update at a time.
struct SharedOverlay {
  std::mutex mutex;
  OverlayState state;
};

}  // namespace kestrune::video::overlay
