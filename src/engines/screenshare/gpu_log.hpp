#pragma once
// The one log target of the share's GPU stages: kestrune_client::screenshare::gpu.

#include "base/log.hpp"

namespace kestrune::screenshare::gpu {

[[nodiscard]] inline const base::log::Logger& log() {
  static const base::log::Logger logger("screenshare::gpu");
  return logger;
}

// A failed Vulkan call's error: the call and its result code.
[[nodiscard]] Error vk_error(const char* call, VkResult result);

}  // namespace kestrune::screenshare::gpu
