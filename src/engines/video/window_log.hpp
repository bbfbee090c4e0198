#pragma once
// The window manager's log records: target "kestrune_client::native_window",
// texts starting with "native_window: ".

#include "base/log.hpp"

namespace kestrune::video::native_window {

[[nodiscard]] inline const base::log::Logger& window_log() {
  static const base::log::Logger logger("native_window");
  return logger;
}

}  // namespace kestrune::video::native_window
