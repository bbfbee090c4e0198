#pragma once
// Voice joining and stream viewers, as the rest of the program calls them.
// The channel panel component and the real joining come with the channel
// panel; until then both report on the notice line that they are not available.

#include <optional>
#include <string>

#include "state/values.hpp"
#include "state/handle.hpp"

namespace kestrune::state {

// Joins the voice channel; `resume` tells the voice server that an
// interrupted session continues.
void join_voice(state::AppState state, std::string address, std::string server_name, std::string channel_id,
                std::string channel_name, bool resume);

// Opens a viewer for the stream; a resume record is applied once its window exists.
void open_viewer(state::AppState state, std::string channel_id, std::string user_id, std::string name,
                 std::string producer_id, std::optional<state::StreamResume> resume);

}  // namespace kestrune::state
