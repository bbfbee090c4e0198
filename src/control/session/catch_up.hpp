#pragma once
// Bringing one server's state up to date after events may have been missed.

#include <string>

#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::session {

// Reloads everything of the open server, or only the unread summary of
// another one; nothing without a saved sign-in.
rt::Task<void> catch_up(state::AppState state, std::string address);

}  // namespace kestrune::session
