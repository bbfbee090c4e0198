#pragma once
// The connection details above the voice status card: where the call is, the
// round trip to its server with a summary of the recent samples, and loss,
// jitter and bitrate of the own stream ("Out") and of everyone else's ("In")
// as the voice engine last reported them. It only reads; its backdrop closes it.

#include <string>

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

struct VoiceConnectionPopoverProps {
  state::AppState state;
  std::string channel_name;  // as the card's own line shows it
  ui::Callback<> onclose;
  bool operator==(const VoiceConnectionPopoverProps&) const = default;
};

[[nodiscard]] ui::Element VoiceConnectionPopover(const VoiceConnectionPopoverProps& props);

}  // namespace kestrune::components::voice
