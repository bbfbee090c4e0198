#pragma once
// The audio devices the Sound tab offers: the names of those that can
// capture and of those that can play, as the device layer names them. The
// names are what "input_device" and "output_device" store and what the audio
// engine looks a device up by, so they are given unchanged.

#include <string>
#include <utility>
#include <vector>

#include "media/device.hpp"

namespace kestrune::engine_control {

// (input names, output names), each sorted by bytes and without repeats.
using DeviceLists = std::pair<std::vector<std::string>, std::vector<std::string>>;

// A blocking job: each direction from its own enumeration of `host` (the
// engines' own: engine_control::AudioLinks); a direction whose enumeration fails is
// empty.
[[nodiscard]] DeviceLists list_audio_devices(media::Host& host);
// Sorted by plain byte comparison, runs of one name reduced to one.
void sort_device_names(std::vector<std::string>& names);

}  // namespace kestrune::engine_control
