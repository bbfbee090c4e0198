#pragma once
// The voice status card and the listen-along card of the sidebar; until they
// land, nothing.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

[[nodiscard]] ui::Element VoiceStatusCard(const state::AppState& state);
[[nodiscard]] ui::Element ListenCard(const state::AppState& state);

}  // namespace kestrune::components::voice
