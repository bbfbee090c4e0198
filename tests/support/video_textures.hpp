#pragma once
// The producer's side for window drawing tests: a GPU device set on Mesa's
// software Vulkan (lavapipe) whose instance can make X11 surfaces and whose
// graphics queue presents, with Khronos validation on when it is installed
// (its error messages are collected), and RGBA and NV12 textures on it filled
// from CPU pixels, ready for sampling.
//
//   auto gpu = VideoGpu::create();                       // fails: skip the test
//   auto picture = gpu->rgba(4, 2, pixels);              // R8G8B8A8, rows top first
//   auto frame = gpu->nv12(width, height, luma, chroma); // luma R8, chroma R8G8 (U, V)
//   EXPECT_EQ(gpu->validation_errors(), std::vector<std::string>{});

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "video/gpu_types.hpp"

namespace kestrune::testing {

class VideoGpu {
 public:
  // Lavapipe alone (VK_ICD_FILENAMES while the instance is made); fails with
  // the reason when there is no such driver or it cannot make X11 surfaces.
  [[nodiscard]] static Result<std::unique_ptr<VideoGpu>> create();
  ~VideoGpu();
  VideoGpu(const VideoGpu&) = delete;
  VideoGpu& operator=(const VideoGpu&) = delete;

  // The device set, as a window is handed it: one queue lock for everyone.
  [[nodiscard]] const video::native_window::SharedGpu& shared() const noexcept { return gpu_; }
  [[nodiscard]] VkInstance instance() const noexcept { return instance_->handle(); }

  // Textures filled under the queue lock, left in SHADER_READ_ONLY_OPTIMAL.
  [[nodiscard]] Result<std::shared_ptr<video::native_window::GpuTexture>> rgba(
      std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);
  // `chroma` holds ceil(width/2) x ceil(height/2) pairs of U, V.
  [[nodiscard]] Result<video::native_window::Nv12Texture> nv12(std::uint32_t width, std::uint32_t height,
                                                               std::span<const std::uint8_t> luma,
                                                               std::span<const std::uint8_t> chroma);
  // The same value everywhere: one luma value, one chroma pair.
  [[nodiscard]] Result<video::native_window::Nv12Texture> nv12_flat(std::uint32_t width, std::uint32_t height,
                                                                    std::uint8_t y, std::uint8_t u,
                                                                    std::uint8_t v);

  // Whether the validation layer watches this device, and what it reported
  // at error severity so far.
  [[nodiscard]] bool validated() const noexcept { return messenger_ != VK_NULL_HANDLE; }
  [[nodiscard]] std::vector<std::string> validation_errors() const;

  struct Messages {
    std::mutex mutex;
    std::vector<std::string> errors;
  };

 private:
  VideoGpu() = default;
  std::shared_ptr<video::native_window::GpuInstance> instance_;
  video::native_window::SharedGpu gpu_;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  std::unique_ptr<Messages> messages_ = std::make_unique<Messages>();
};

}  // namespace kestrune::testing
