// The Vulkan Video H.264 decode session.

#include <fmt/format.h>

#include "screenshare/gpu_internal.hpp"

namespace kestrune::screenshare::gpu {

Result<std::unique_ptr<DecoderSession>> create_vulkan_decoder(std::shared_ptr<GpuDevice> device) {
  return fail(fmt::format("Vulkan Video H.264 decode sessions are not supported on {} by this build",
                          device->adapter_name()));
}

}  // namespace kestrune::screenshare::gpu
