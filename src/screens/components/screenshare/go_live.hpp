#pragma once
// Going live: the picker's choices become the share's settings, and the
// control layer starts the share (engine_control/own_share.hpp).
//
//   if (go_live(state, choices, channel_id)) close_picker();

#include <string>

#include "base/error.hpp"
#include "components/screenshare/picker_values.hpp"
#include "state/handle.hpp"

namespace kestrune::components::screenshare {

// Starts the share or listen party. When its thread cannot start, nothing
// is left registered, the notice says why and the error is returned.
Result<void> go_live(const state::AppState& state, const PickerChoices& choices,
                     const std::string& channel_id);

}  // namespace kestrune::components::screenshare
