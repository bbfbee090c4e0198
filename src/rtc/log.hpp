#pragma once
// The log target of the voice transport helpers: their messages start with
// "voice: " and belong to the voice session's target.

#include "base/log.hpp"

namespace kestrune::rtc {

inline const base::log::Logger voice_logger("voice");

}  // namespace kestrune::rtc
