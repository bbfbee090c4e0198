#pragma once
// The one log target of application audio: kestrune_client::screenshare::app_audio::platform.

#include "base/log.hpp"

namespace kestrune::screenshare::app_audio::platform {

[[nodiscard]] inline const base::log::Logger& log() {
  static const base::log::Logger logger("screenshare::app_audio::platform");
  return logger;
}

}  // namespace kestrune::screenshare::app_audio::platform
