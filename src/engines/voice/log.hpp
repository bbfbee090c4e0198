#pragma once
// The log target of the voice session and its transport helpers: their
// messages start with "voice: ".

#include "base/log.hpp"

namespace kestrune::voice {

inline const base::log::Logger logger("voice");

}  // namespace kestrune::voice
