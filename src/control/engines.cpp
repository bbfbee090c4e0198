/*
 * Looks up the engine handles of a state, making them on first use.
 */
#include "control/engines.hpp"

#include <memory>

#include "state/app_state.hpp"

namespace kestrune::control {

Engines& engines(const state::AppState& state) {
  auto& slot = state->engines;
  if (!slot) slot = std::make_shared<Engines>();
  return *slot;
}

}  // namespace kestrune::control
