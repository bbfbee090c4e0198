#pragma once
// The chat-users region of the main window: the chat pane and the member
// list, and the dock of the native video windows of the streams the user
// watches. Docked windows are real child windows of the main window laid over
// the region (dock_placement.hpp); while any is docked and the dock is not
// minimised the region renders empty under them. The dock measures the
// region again when the channel column's width, the UI zoom or the main
// window's size change, and keeps each window's overlay in step with the
// state (dock_overlay.hpp).

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

[[nodiscard]] ui::Element ViewerDock(const state::AppState& state);

}  // namespace kestrune::components::screenshare
