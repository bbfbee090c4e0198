#pragma once
// The GPU objects a native video window shares with the thread that feeds it:
// the Vulkan instance and device (reference-counted, so a window may outlive
// the encoder or decoder that made them, or the other way round), the one
// queue lock, the textures of a frame and where a window's device comes from.
//
// Every submission to a device's queue is made while holding `queue_lock`:
// the window and a video encoder or decoder share one queue.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"

namespace kestrune::video::native_window {

// A Vulkan instance; the last holder destroys it.
class GpuInstance {
 public:
  explicit GpuInstance(VkInstance handle) noexcept : handle_(handle) {}
  ~GpuInstance();
  GpuInstance(const GpuInstance&) = delete;
  GpuInstance& operator=(const GpuInstance&) = delete;

  [[nodiscard]] VkInstance handle() const noexcept { return handle_; }

 private:
  VkInstance handle_;
};

// A queue of a device: its family and the queue itself.
struct GpuQueue {
  std::uint32_t family = 0;
  VkQueue queue = VK_NULL_HANDLE;
};

// A logical device on one adapter of a shared instance. `graphics` draws,
// computes and copies; the video queues exist only on a device made for
// Vulkan Video coding. The last holder waits for the device and destroys it.
class GpuDevice {
 public:
  struct Parts {
    std::shared_ptr<GpuInstance> instance;
    VkPhysicalDevice adapter = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    GpuQueue graphics;
    std::optional<GpuQueue> video_decode;
    std::optional<GpuQueue> video_encode;
    std::string adapter_name;
  };
  explicit GpuDevice(Parts parts) noexcept : parts_(std::move(parts)) {}
  ~GpuDevice();
  GpuDevice(const GpuDevice&) = delete;
  GpuDevice& operator=(const GpuDevice&) = delete;

  [[nodiscard]] const std::shared_ptr<GpuInstance>& instance() const noexcept { return parts_.instance; }
  [[nodiscard]] VkPhysicalDevice adapter() const noexcept { return parts_.adapter; }
  [[nodiscard]] VkDevice handle() const noexcept { return parts_.device; }
  [[nodiscard]] const GpuQueue& graphics() const noexcept { return parts_.graphics; }
  [[nodiscard]] const std::optional<GpuQueue>& video_decode() const noexcept { return parts_.video_decode; }
  [[nodiscard]] const std::optional<GpuQueue>& video_encode() const noexcept { return parts_.video_encode; }
  [[nodiscard]] const std::string& adapter_name() const noexcept { return parts_.adapter_name; }

 private:
  Parts parts_;
};

// One 2D image with its own memory and a default view, on a shared device.
// Frames hold it by shared pointer: handing a frame to a window copies no
// pixels. The last holder destroys the view, the image and the memory.
class GpuTexture {
 public:
  struct Parts {
    std::shared_ptr<GpuDevice> device;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VkImageUsageFlags usage = 0;
    std::string label;
  };
  explicit GpuTexture(Parts parts) noexcept : parts_(std::move(parts)) {}
  ~GpuTexture();
  GpuTexture(const GpuTexture&) = delete;
  GpuTexture& operator=(const GpuTexture&) = delete;

  [[nodiscard]] const std::shared_ptr<GpuDevice>& device() const noexcept { return parts_.device; }
  [[nodiscard]] VkImage image() const noexcept { return parts_.image; }
  [[nodiscard]] VkImageView view() const noexcept { return parts_.view; }
  [[nodiscard]] VkFormat format() const noexcept { return parts_.format; }
  [[nodiscard]] std::uint32_t width() const noexcept { return parts_.width; }
  [[nodiscard]] std::uint32_t height() const noexcept { return parts_.height; }
  [[nodiscard]] VkImageUsageFlags usage() const noexcept { return parts_.usage; }
  [[nodiscard]] const std::string& label() const noexcept { return parts_.label; }

  // The layout the image was last left in by whoever used it last; every
  // user reads it and sets it under the queue lock.
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;

 private:
  Parts parts_;
};

// An NV12 picture as two planes on the device: full-size 8-bit luma
// (R8_UNORM) and half-size interleaved chroma (R8G8_UNORM, U in red, V in
// green). Odd sizes round the chroma plane up.
struct Nv12Texture {
  std::shared_ptr<GpuTexture> luma;
  std::shared_ptr<GpuTexture> chroma;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One GPU device set shared by several users, every part reference-counted.
struct SharedGpu {
  std::shared_ptr<GpuInstance> instance;
  VkPhysicalDevice adapter = VK_NULL_HANDLE;
  std::shared_ptr<GpuDevice> device;
  VkQueue queue = VK_NULL_HANDLE;  // the device's graphics queue
  std::shared_ptr<std::mutex> queue_lock;
};

namespace frame_source {
// Nothing to show: the window clears to this colour (0.0 to 1.0), opaque.
struct Empty {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
};
struct Nv12 {
  Nv12Texture texture;
};
struct Rgba {
  std::shared_ptr<GpuTexture> texture;  // R8G8B8A8_UNORM
};
}  // namespace frame_source

// The latest frame of one window; a copy shares the textures.
using FrameSource = std::variant<frame_source::Empty, frame_source::Nv12, frame_source::Rgba>;

namespace gpu_source {
// The window makes its surface on `instance` and asks `on_surface` (once) for
// the device set it shall use.
struct HandOver {
  std::shared_ptr<GpuInstance> instance;
  std::function<Result<SharedGpu>(VkSurfaceKHR)> on_surface;
};
struct Shared {
  SharedGpu gpu;
};
}  // namespace gpu_source

// Where a window's GPU device comes from.
using GpuSource = std::variant<gpu_source::HandOver, gpu_source::Shared>;

}  // namespace kestrune::video::native_window
