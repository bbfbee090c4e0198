#pragma once
// Changes to the list of saved servers that reach beyond the list itself.

#include <string>

#include "state/handle.hpp"

namespace kestrune::engine_control {

// Removes the saved server: its entry, its pinned certificate and its
// connection status go, a call on it ends, and it closes when it is open.
void remove_server(const state::AppState& state, const std::string& address);

}  // namespace kestrune::engine_control
