// Vulkan Video coding sessions on a device with the video queues.

#include <fmt/format.h>

#include "screenshare/gpu_internal.hpp"

namespace kestrune::screenshare::gpu {

// Fails on each call and ignores params. The message reads the adapter's name, so device must not
// be null even though no session is made.
Result<std::unique_ptr<EncoderSession>> create_vulkan_encoder(std::shared_ptr<GpuDevice> device,
                                                              const EncoderParams& params) {
  (void)params;
  return fail(fmt::format("Vulkan Video H.264 encode sessions are not supported on {} by this build",
                          device->adapter_name()));
}

// Takes no parameters beyond the device, which must not be null here either, and reports failure
// through the Result.
Result<std::unique_ptr<DecoderSession>> create_vulkan_decoder(std::shared_ptr<GpuDevice> device) {
  return fail(fmt::format("Vulkan Video H.264 decode sessions are not supported on {} by this build",
                          device->adapter_name()));
}

}  // namespace kestrune::screenshare::gpu
