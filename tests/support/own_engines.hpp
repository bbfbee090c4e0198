#pragma once
// A state's own engines in a test, attached while the value lives, as the
// program's owner attaches its set: a test that reaches the engines through
// the state without the program attaches them first.
//
//   const auto engines = testing::own_engines(s);

#include <memory>

#include "engine_control/engines.hpp"
#include "state/handle.hpp"

namespace kestrune::testing {

[[nodiscard]] inline engine_control::EnginesAttached own_engines(const state::AppState& state) {
  return {state, std::make_shared<engine_control::Engines>()};
}

}  // namespace kestrune::testing
