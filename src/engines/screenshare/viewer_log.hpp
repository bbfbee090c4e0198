#pragma once
// The log target of the stream viewer and listen-along.

#include "base/log.hpp"

namespace kestrune::screenshare::viewer {

[[nodiscard]] inline const base::log::Logger& log() {
  static const base::log::Logger logger("screenshare::viewer");
  return logger;
}

}  // namespace kestrune::screenshare::viewer
