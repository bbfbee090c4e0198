#pragma once
// A stand-in for the hardware H.264 component, for machines without Vulkan
// Video (Mesa's software Vulkan in the tests): it says every adapter can
// encode and decode H.264, keeps the devices, textures and conversions on
// the real Vulkan path, and codes the pictures on the CPU with libavcodec
// (libx264 to encode the read-back NV12, its h264 decoder uploaded back as
// an NV12 texture). Handed to whatever codes in place of Vulkan Video.

#include <memory>
#include <optional>
#include <string>

#include "screenshare/gpu_component.hpp"

namespace kestrune::testing {

// What the stand-in reports for each adapter's H.264 encoder.
inline constexpr std::uint32_t kTestCodecQualityLevels = 4;
inline constexpr std::uint32_t kTestCodecMaxExtent = 4096;

[[nodiscard]] std::shared_ptr<screenshare::gpu::VideoComponent> test_video_codec();

// Mesa's software Vulkan as the only driver for the scope (VK_ICD_FILENAMES),
// restoring the variable after.
class LavapipeScope {
 public:
  static constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  LavapipeScope();
  ~LavapipeScope();
  LavapipeScope(const LavapipeScope&) = delete;
  LavapipeScope& operator=(const LavapipeScope&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace kestrune::testing
