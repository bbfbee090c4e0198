#pragma once
// What Go Live turns the picker's choices into: the sound that goes with the
// share, the name others see for what is shared, and the share's settings.

#include <cstdint>
#include <optional>
#include <string>

#include "components/screenshare/picker_values.hpp"
#include "engine_control/own_share.hpp"
#include "state/handle.hpp"

namespace kestrune::components::screenshare {

using engine_control::AudioTarget;

// The share's sound: what to capture, and which listed application was
// chosen (0 when none), for the source name.
struct ShareAudio {
  AudioTarget target;
  std::uint64_t app_id = 0;
  bool operator==(const ShareAudio&) const = default;
};

// The audio plan; none: the share carries no sound. A listen party always
// carries some: "None" falls back to the desktop's sound.
[[nodiscard]] std::optional<ShareAudio> audio_plan(const PickerChoices& choices);

// The name of what is shared: a listen party's application or "Desktop
// audio"; a video share's listed source, none when the desktop's dialog chooses.
[[nodiscard]] std::optional<std::string> source_name(const PickerChoices& choices,
                                                     const std::optional<ShareAudio>& audio);

// The share's settings from the choices and the state's preferences and title.
[[nodiscard]] engine_control::ShareConfig share_config(const PickerChoices& choices,
                                                       const state::AppState& state);

}  // namespace kestrune::components::screenshare
