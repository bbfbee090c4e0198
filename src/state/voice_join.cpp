#include "state/voice_join.hpp"

#include "base/log.hpp"
#include "state/app_state.hpp"

namespace kestrune::state {

static const base::log::Logger panel_log("channel_panel");

void join_voice(state::AppState state, std::string address, std::string, std::string channel_id, std::string,
                bool) {
  panel_log.warn("joining voice channel {} on {} failed: voice is not available", channel_id, address);
  state->notice.set("voice is not available");
}

void open_viewer(state::AppState state, std::string, std::string, std::string, std::string producer_id,
                 std::optional<state::StreamResume>) {
  panel_log.warn("opening stream {} failed: stream viewing is not available", producer_id);
  state->notice.set("stream viewing is not available");
}

}  // namespace kestrune::state
