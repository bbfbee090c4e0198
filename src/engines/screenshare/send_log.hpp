#pragma once
// The log target of the share's sending side (session, paced sender,
// transport): its messages start with "screenshare: " or "screenshare send: ".

#include "base/log.hpp"

namespace kestrune::screenshare::send {

[[nodiscard]] inline const base::log::Logger& logger() {
  static const base::log::Logger instance("screenshare::send");
  return instance;
}

}  // namespace kestrune::screenshare::send
