#pragma once
// The card of one voice member, opened by a right click on the member's row
// in the channel list (AppState overlays.volume_popover): how loud the member
// plays here (0 to 200 %) and a local mute, both kept in the preferences and
// applied to the voice session at once; watching the member's screen share or
// tuning in to their listen party from the same channel; "Disconnect from
// Voice" for a user with "move_members"; and the stream panel beside it while
// the member streams. Renders nothing while closed.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

[[nodiscard]] ui::Element VolumePopover(const state::AppState& state);

}  // namespace kestrune::components::voice
