#pragma once
// The voice status card at the foot of the sidebar: where the call is, how good
// its connection is (the connection details open from its place line), leave,
// the soundboard, going live or stopping and titling the own share. While a
// lost call waits to be rejoined it says "Reconnecting…" and offers to give up
// the rejoin; with neither it renders nothing.
//
// The listen-party card above it lives in listen_card.hpp.

#include <optional>
#include <string>

#include "components/voice/connection_grade.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

[[nodiscard]] ui::Element VoiceStatusCard(const state::AppState& state);

// The card's dot: the worse of the ping's grade and those of the two loss
// fractions (own stream and received streams), when there are statistics.
[[nodiscard]] Grade call_grade(std::optional<std::uint32_t> ping_ms, std::optional<float> send_loss,
                               std::optional<float> recv_loss);

}  // namespace kestrune::components::voice
