#pragma once
// The one log target of the platform capture: kestrune_client::screenshare::capture::platform.

#include "base/log.hpp"

namespace kestrune::screenshare::capture::platform {

[[nodiscard]] inline const base::log::Logger& log() {
  static const base::log::Logger logger("screenshare::capture::platform");
  return logger;
}

}  // namespace kestrune::screenshare::capture::platform
