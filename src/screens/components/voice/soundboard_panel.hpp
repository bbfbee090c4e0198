#pragma once
// The soundboard panel that the voice status card opens: the clips of the
// sound server, played into the voice channel.

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

struct SoundboardPanelProps {
  state::AppState state;
  ui::Callback<> onclose;
  bool operator==(const SoundboardPanelProps&) const = default;
};

[[nodiscard]] ui::Element SoundboardPanel(const SoundboardPanelProps& props);

}  // namespace kestrune::components::voice
