// Adapter choice, the encode device, the viewer's device and the component
// registry.

#include <fmt/format.h>

#include <mutex>

#include "screenshare/gpu.hpp"
#include "screenshare/gpu_internal.hpp"

namespace kestrune::screenshare::gpu {

namespace {

// Finds the Vulkan adapter and device that the screen share encodes on or shows pictures with, and
// puts names to the values that logs and errors print. The encode side filters adapters by their
// H.264 abilities, applies the preferred name and creates a device without a surface. The window
// side takes the first adapter that yields a device for the given surface. Either way a mutex is
// handed out beside the graphics queue, because Vulkan requires callers to serialise access to a
// queue, so users of one device must share that one mutex.
std::string_view result_name(VkResult result) {
  switch (result) {
    case VK_SUCCESS:
      return "VK_SUCCESS";
    case VK_NOT_READY:
      return "VK_NOT_READY";
    case VK_TIMEOUT:
      return "VK_TIMEOUT";
    case VK_INCOMPLETE:
      return "VK_INCOMPLETE";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED:
      return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS:
      return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    case VK_ERROR_INVALID_EXTERNAL_HANDLE:
      return "VK_ERROR_INVALID_EXTERNAL_HANDLE";
    case VK_ERROR_SURFACE_LOST_KHR:
      return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR:
      return "VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR";
    case VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR:
      return "VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR";
    case VK_ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR:
      return "VK_ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR";
    default:
      return "VkResult";
  }
}

}  // namespace

Error vk_error(const char* call, VkResult result) {
  // The call's name, without the arguments VK_TRY passes along with it.
  std::string_view name(call);
  // A name without a parenthesis makes find return npos and substr keep it whole, so callers
  // outside VK_TRY may pass a bare name. "vkCreateImage(dev, &info, nullptr, &image)" becomes
  // "vkCreateImage".
  name = name.substr(0, name.find('('));
  // The number is printed as well because codes missing from the switch all read "VkResult" and
  // could not be told apart otherwise.
  return Error(fmt::format("{} failed: {} ({})", name, result_name(result), static_cast<int>(result)));
}

std::string_view profile_name(H264Profile profile) {
  switch (profile) {
    case H264Profile::Baseline:
      return "Baseline";
    case H264Profile::Main:
      return "Main";
    case H264Profile::High:
      return "High";
  }
  // Reached only by a value that matches no case above; without this return such a value would run
  // off the end of the function, which is undefined.
  return "High";
}

std::string_view rate_control_name(RateControlMode mode) {
  switch (mode) {
    case RateControlMode::Default:
      return "Default";
    case RateControlMode::Disabled:
      return "Disabled";
    case RateControlMode::Cbr:
      return "Cbr";
    case RateControlMode::Vbr:
      return "Vbr";
  }
  return "Default";
}

std::string_view tuning_name(Tuning tuning) {
  switch (tuning) {
    case Tuning::Default:
      return "Default";
    case Tuning::HighQuality:
      return "HighQuality";
    case Tuning::LowLatency:
      return "LowLatency";
    case Tuning::UltraLowLatency:
      return "UltraLowLatency";
    case Tuning::Lossless:
      return "Lossless";
  }
  return "Default";
}

std::string_view device_type_name(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return "DiscreteGpu";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return "IntegratedGpu";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return "VirtualGpu";
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return "Cpu";
    default:
      return "Other";
  }
}

// The match is exact and case-sensitive, and the first of several equal names wins: for A, B, B
// with B preferred the index is 1. The index counts positions in `names`, so the caller's own list
// must have the same order. Index 0 is returned without looking at the size, so `names` must not
// be empty.
AdapterChoice choose_adapter(std::span<const std::string> names,
                             const std::optional<std::string>& preferred) {
  if (preferred) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == *preferred) return {i, "your choice", false};
    }
    return {0, "automatic", true};
  }
  return {0, "automatic", false};
}

Result<EncodeDevice> init_encode_device(std::shared_ptr<VideoComponent> held,
                                        const std::optional<std::string>& preferred) {
  // The reference stays valid to the end of the function, since `held` is moved only into the
  // returned device, which then owns the component.
  auto& component = *held;
  auto instance = KESTRUNE_TRY(component.create_instance());
  auto handles = KESTRUNE_TRY(component.adapters(*instance));
  std::vector<AdapterInfo> kept;
  for (VkPhysicalDevice handle : handles) {
    auto info = component.describe(*instance, handle);
    // An adapter that cannot be described is skipped like an unsuitable one, so one bad driver
    // does not end the search. The H.264 encode list must have entries because encoder_params
    // picks its profile from it.
    if (!info || !info->can_encode || !info->can_decode || info->encode_h264.empty() || !info->decode_h264)
      continue;
    kept.push_back(std::move(*info));
  }
  // This check is what makes index 0 from choose_adapter valid below.
  if (kept.empty()) return fail("no GPU with Vulkan Video encode + decode support");
  std::vector<std::string> names;
  for (const auto& a : kept) names.push_back(a.name);
  auto choice = choose_adapter(names, preferred);
  // A preferred GPU that is absent costs only a warning; index 0, the first adapter kept, is used
  // instead.
  if (choice.preferred_missing) {
    log().warn("screenshare: chosen encoder GPU {} not found, choosing automatically",
               preferred ? fmt::format("Some({:?})", *preferred) : std::string("None"));
  }
  AdapterInfo adapter = std::move(kept[choice.index]);
  log().info("screenshare: encoding on {} ({})", adapter.name, choice.reason);
  auto device = KESTRUNE_TRY(component.create_device(instance, adapter, std::nullopt));
  return EncodeDevice{std::move(instance), std::move(adapter), std::move(device),
                      std::make_shared<std::mutex>(), std::move(held)};
}

// Copies the shared pointers, so the result names the same device and the very same mutex as the
// encode device; a new mutex here would no longer keep the two users of the queue apart.
SharedGpu shared_gpu(const EncodeDevice& device) {
  return SharedGpu{device.instance, device.device->adapter(), device.device, device.device->graphics().queue,
                   device.lock};
}

Result<SharedGpu> create_device(VideoComponent& component, std::shared_ptr<GpuInstance> instance,
                                VkSurfaceKHR surface) {
  auto handles = KESTRUNE_TRY(component.adapters(*instance));
  for (VkPhysicalDevice handle : handles) {
    auto info = component.describe(*instance, handle);
    if (!info) continue;
    // The instance is passed without a move because the next round may need it again. A null
    // surface becomes nullopt, the same request init_encode_device makes.
    auto device = component.create_device(
        instance, *info, surface == VK_NULL_HANDLE ? std::nullopt : std::optional<VkSurfaceKHR>(surface));
    if (!device) continue;
    log().info("screenshare: GPU device = {} ({}, {} backend, driver: {})", info->name,
               device_type_name(info->type), "Vulkan", info->driver);
    // A software adapter is still accepted; the warning does not make the loop go on to a later
    // one.
    if (info->type == VK_PHYSICAL_DEVICE_TYPE_CPU) {
      log().warn(
          "screenshare: '{}' is a software Vulkan implementation, not a real GPU — H.264 encode/decode will "
          "run on "
          "the CPU and screen share will be far too slow to be usable. Check that the GPU's Vulkan driver is "
          "installed and that this process isn't being forced onto a software adapter.",
          info->name);
    }
    // Read the queue before the return: the braced list is evaluated left to right, so after
    // std::move(*device) the pointer could no longer be followed.
    VkQueue queue = (*device)->graphics().queue;
    return SharedGpu{std::move(instance), handle, std::move(*device), queue, std::make_shared<std::mutex>()};
  }
  return fail("no GPU adapter can present to this window");
}

}  // namespace kestrune::screenshare::gpu
