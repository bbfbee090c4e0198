#include "components/screenshare/go_live.hpp"

#include "components/screenshare/share_plan.hpp"
#include "engine_control/own_share.hpp"

namespace kestrune::components::screenshare {

Result<void> go_live(const state::AppState& state, const PickerChoices& choices,
                     const std::string& channel_id) {
  return engine_control::start_screen_share(state, share_config(choices, state), channel_id);
}

}  // namespace kestrune::components::screenshare
