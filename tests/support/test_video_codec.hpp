#pragma once
// A stand-in for the hardware H.264 component, for machines without Vulkan
// Video (Mesa's software Vulkan in the tests): it says every adapter can
// encode and decode H.264, keeps the devices, textures and conversions on
// the real Vulkan path, and codes the pictures on the CPU with libavcodec
// (libx264 to encode the read-back NV12, its h264 decoder uploaded back as
// an NV12 texture). Installed with gpu::install_video_component.

#include <memory>

#include "screenshare/gpu_component.hpp"

namespace kestrune::testing {

// What the stand-in reports for each adapter's H.264 encoder.
inline constexpr std::uint32_t kTestCodecQualityLevels = 4;
inline constexpr std::uint32_t kTestCodecMaxExtent = 4096;

[[nodiscard]] std::shared_ptr<screenshare::gpu::VideoComponent> test_video_codec();

// Installs the stand-in for the scope's life, then restores the real component.
class TestVideoCodecScope {
 public:
  TestVideoCodecScope();
  ~TestVideoCodecScope();
  TestVideoCodecScope(const TestVideoCodecScope&) = delete;
  TestVideoCodecScope& operator=(const TestVideoCodecScope&) = delete;
};

}  // namespace kestrune::testing
