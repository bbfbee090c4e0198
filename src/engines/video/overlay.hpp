#pragma once
// What a viewer window's overlay shows, shared between the UI and the window
// manager thread, and what a click on it sends back. The overlay drawing
// comes with the native video windows.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"

namespace kestrune::video::overlay {

// What the control bar shows; the owner writes it, the bar reads a snapshot.
struct OverlayState {
  std::string title;                  // empty shows "Stream"
  std::vector<std::string> watchers;  // names; the bar shows their number
  bool fullscreen = false;
  bool popped_out = false;   // free-standing: "Pin back into the window", no fullscreen button
  bool can_pop_out = false;  // docking is available: the pop-out and pin-back button shows
};

// Locked for one read or one update at a time.
struct SharedOverlay {
  std::mutex mutex;
  OverlayState state;
};

// What a click on the overlay asks the window's owner to do.
enum class OverlayAction : std::uint8_t { ToggleFullscreen = 0, TogglePopOut = 1, StopViewing = 2 };

// What a window is opened with to get an overlay.
struct OverlayConfig {
  std::shared_ptr<SharedOverlay> state;
  std::shared_ptr<rt::AtomicF32> volume;  // the stream's share-audio gain, 0.0 to 2.0
  rt::Sender<OverlayAction> actions;      // the owner holds the receiving end
};

}  // namespace kestrune::video::overlay
