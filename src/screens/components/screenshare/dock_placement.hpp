#pragma once
// Where the viewer dock puts the native video windows of the streams the user
// watches: every window that is not popped out sits over the chat-users
// region as a grid tile, the spotlight or its strip, the fullscreen window,
// or (minimised) a 320 x 200 corner window cascading up and to the left, and
// keeps clear of the soundboard panel. `plan_dock` is the arithmetic, without
// state; `place_viewer_windows` is the dock's placement effect around it,
// which reads the state, posts the messages to each window's manager and
// records where each window now lives.
//
// Coordinates: a page rectangle times the UI zoom gives logical window
// pixels; those times the main window's scale factor, rounded, give the
// physical pixels the window messages carry.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state/handle.hpp"
#include "state/values.hpp"
#include "ui/reactive.hpp"
#include "ui/window_events.hpp"
#include "video/native_window.hpp"

namespace kestrune::components::screenshare {

// Logical pixels, unless said otherwise.
inline constexpr double kSoundboardClearance = 8;
inline constexpr double kLeastDockWidth = 240;  // beside the soundboard, and left to a fullscreen window
inline constexpr double kCornerWidth = 320;
inline constexpr double kCornerHeight = 200;
inline constexpr double kCornerMargin = 16;
inline constexpr double kCascadeStep = 24;
inline constexpr double kSpotlightShare = 0.72;
inline constexpr double kStripShare = 0.28;
inline constexpr const char* kDockedTitle = "Screen Share";

// What one run knows besides the viewers.
struct DockLayout {
  std::uint64_t parent = 0;        // the main window's native window, which docked windows go under
  double window_width = 0;         // W: the main window's inner size, logical pixels
  double window_height = 0;        // H
  double scale = 1;                // s: the main window's scale factor
  state::Rect region;              // the chat-users region, logical pixels
  std::uint32_t suppressions = 0;  // open overlays that hide video
  double zoom = 1;
  std::optional<state::Rect> soundboard;  // page pixels
  bool minimized = false;
  std::optional<std::string> fullscreen;
  std::optional<std::string> spotlight;
};

// One open viewer as the plan sees it.
struct DockViewer {
  std::string producer_id;
  std::optional<state::ViewerPlacement> placement;  // none: not placed by the dock yet
  std::optional<std::uint64_t> window;              // none until the viewer's window is open
};

struct DockMessage {
  std::string producer_id;
  video::native_window::UserEvent event;
};

struct DockPlan {
  std::vector<DockMessage> messages;                      // in the order they are to be sent
  std::map<std::string, state::ViewerPlacement> records;  // placements to record once they are sent
};

// The messages and records of one run over the viewers (any order; popped
// out ones are left alone).
[[nodiscard]] DockPlan plan_dock(const DockLayout& layout, std::vector<DockViewer> viewers);

// Logical pixels times the scale as the window messages carry them: rounded
// half away from zero, then kept inside the integer type, NaN as 0 (a plain
// conversion of such a value is undefined).
template <class I>
[[nodiscard]] I physical_pixels(double scaled);
extern template std::int32_t physical_pixels<std::int32_t>(double);
extern template std::uint32_t physical_pixels<std::uint32_t>(double);

// The dock's placement effect: reads the state in the order that lets an
// early stop subscribe to little, posts the plan's messages and records the
// placements (which runs the effect again, to move rather than re-create).
// `parent` and `window` are what the dock has of the main window now.
void place_viewer_windows(const state::AppState& state, std::optional<std::uint64_t> parent,
                          const ui::Signal<ui::WindowMetrics>& window,
                          const ui::Signal<std::optional<state::Rect>>& region_rect);

}  // namespace kestrune::components::screenshare
