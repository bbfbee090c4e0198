#pragma once
// What the control bar of each viewer window shows, kept in step with the
// state by the viewer dock: the stream's label, who is watching, and whether
// the window is fullscreen, popped out, and can be docked at all.

#include <optional>
#include <string>

#include "models/stream.hpp"
#include "state/handle.hpp"

namespace kestrune::components::screenshare {

// The sharer's name ("Stream" when unknown), then " — " and the stream's
// title when it has one.
[[nodiscard]] std::string stream_label(const std::optional<std::string>& sharer_name,
                                       const std::optional<models::StreamInfo>& stream);

// The overlay record of every open viewer, popped out or not, replaced whole
// under its lock (the window thread never sees half of one).
void update_viewer_overlays(const state::AppState& state);

}  // namespace kestrune::components::screenshare
