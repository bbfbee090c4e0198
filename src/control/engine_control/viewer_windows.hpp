#pragma once
// The stream viewers' native windows as the page's screens move them: the
// viewer dock's messages to each window, the control bar each window draws,
// and hiding the docked ones while an overlay of the page shows.
//
// The docked viewers are native windows above the page: while an overlay (a
// menu, a dialog) shows, they are hidden so that they do not cover it.
// Overlays nest, so the state counts them (`streams.video_suppressions`); the
// windows show again once the last one has gone, all of them, or only the
// focused viewer when one is focused.

#include <string>
#include <utility>
#include <vector>

#include "state/handle.hpp"
#include "video/native_window.hpp"
#include "video/overlay.hpp"

namespace kestrune::engine_control {

// A message to the viewer window of a producer.
using ViewerWindowMessage = std::pair<std::string, video::native_window::UserEvent>;
// Posts each message, in order, to its viewer's window manager; a viewer
// whose window is not open yet, or whose manager's loop has ended, drops it.
void post_to_viewer_windows(const state::AppState& state, std::vector<ViewerWindowMessage> messages);
// Replaces what the viewer's control bar shows, whole and under its lock, so
// the window thread never sees half of it; nothing for a viewer without one.
void set_viewer_overlay(const state::AppState& state, const std::string& producer_id,
                        video::overlay::OverlayState overlay);

// One more overlay hides the docked viewers.
void begin_video_suppression(const state::AppState& state);
// Hides every docked viewer window; popped-out ones do not cover the window.
// Its reads are tracked, so an effect that calls it hides a viewer opened
// while the overlay shows too.
void hide_docked_viewers(const state::AppState& state);
// One overlay fewer; the last one shows the windows again. Never counts below
// zero.
void end_video_suppression(const state::AppState& state);

}  // namespace kestrune::engine_control
