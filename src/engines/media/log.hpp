#pragma once
// The log targets of the audio engine.

#include "base/log.hpp"

namespace kestrune::media {

inline const base::log::Logger audio_logger("audio");

}  // namespace kestrune::media
