/*
 * Releases Vulkan objects when their owners are destroyed, skipping null handles.
 */
#include "video/gpu_types.hpp"

namespace kestrune::video::native_window {

GpuInstance::~GpuInstance() {
  if (handle_ != VK_NULL_HANDLE) vkDestroyInstance(handle_, nullptr);
}

GpuDevice::~GpuDevice() {
  if (parts_.device == VK_NULL_HANDLE) return;
  // Queued work must finish before the device goes. The instance reference in parts_ is dropped
  // only after this body, so the instance outlives the device.
  vkDeviceWaitIdle(parts_.device);
  vkDestroyDevice(parts_.device, nullptr);
}

GpuTexture::~GpuTexture() {
  if (!parts_.device) return;
  VkDevice device = parts_.device->handle();
  // The view goes before its image, and the image before its memory.
  if (parts_.view != VK_NULL_HANDLE) vkDestroyImageView(device, parts_.view, nullptr);
  if (parts_.image != VK_NULL_HANDLE) vkDestroyImage(device, parts_.image, nullptr);
  if (parts_.memory != VK_NULL_HANDLE) vkFreeMemory(device, parts_.memory, nullptr);
}

}  // namespace kestrune::video::native_window
