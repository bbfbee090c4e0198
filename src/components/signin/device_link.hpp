#pragma once
// Sign-in requests of other devices; until the sign-in screens land, nothing.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::signin {

[[nodiscard]] ui::Element SignInRequests(const state::AppState& state);

}  // namespace kestrune::components::signin
