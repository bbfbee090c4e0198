#pragma once
// The own permission names of the open server, reloaded after role changes.

#include "state/handle.hpp"

namespace kestrune::events {

// Reloads the own permission names of the open server in a UI task; returns at
// once. Without an open server or sign-in it does nothing; a failed request
// leaves the old list.
void refetch_my_permissions(const state::AppState& state);

}  // namespace kestrune::events
