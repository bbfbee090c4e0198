#pragma once
// Signing out of one server, by the user or because the server ended the
// account's access there.
//
//   engine_control::force_logout(state, address, "You have been banned from this server.");

#include <string>

#include "state/handle.hpp"

namespace kestrune::engine_control {

// Forgets the server's sign-in and its socket; a call on it ends first.
void log_out(const state::AppState& state, const std::string& address);
// The same, and the notice line says why.
void force_logout(const state::AppState& state, const std::string& address, std::string message);

}  // namespace kestrune::engine_control
