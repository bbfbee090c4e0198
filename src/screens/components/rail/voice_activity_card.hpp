#pragma once
// The read-only card beside the rail that lists, channel by channel, who is
// in voice on the hovered server. Renders nothing when nobody is.

#include <string>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::rail {

struct VoiceActivityCardProps {
  std::string address;
  state::AppState state;
  double pointer_y = 0;  // client y when the pointer entered the server's button
  bool operator==(const VoiceActivityCardProps&) const = default;
};

[[nodiscard]] ui::Element VoiceActivityCard(const VoiceActivityCardProps& props);

}  // namespace kestrune::components::rail
