#pragma once
// Fetching a server's lists again for its voice activity record
// (state/server_activity.hpp), which keeps the record and its rules.

#include <string>

#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::engine_control {

// Takes the snapshot of `address` again (after a voice channel was created),
// replacing a record that exists; never creates one. Failures change nothing.
[[nodiscard]] rt::Task<void> refresh_server_activity(state::AppState state, std::string address);

}  // namespace kestrune::engine_control
