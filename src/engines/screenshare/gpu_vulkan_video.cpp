// The Vulkan Video component: the instance, each adapter's hardware coding
// abilities (from its video queues and the H.264 and H.265 profile
// capability queries) and devices with the graphics and video queues.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "screenshare/gpu.hpp"
#include "screenshare/gpu_internal.hpp"
#include "screenshare/vk_video_encode.hpp"

namespace kestrune::screenshare::gpu {

namespace {

std::vector<std::string> instance_extensions() {
  std::uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> props(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, props.data());
  std::vector<std::string> names;
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

std::vector<std::string> device_extensions(VkPhysicalDevice adapter) {
  std::uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(adapter, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> props(n);
  vkEnumerateDeviceExtensionProperties(adapter, nullptr, &n, props.data());
  std::vector<std::string> names;
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct QueueFamilies {
  std::optional<std::uint32_t> graphics;
  std::optional<std::uint32_t> decode;
  std::optional<std::uint32_t> encode;
};

QueueFamilies queue_families(VkPhysicalDevice adapter, std::optional<VkSurfaceKHR> surface) {
  std::uint32_t n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(adapter, &n, nullptr);
  std::vector<VkQueueFamilyProperties> props(n);
  vkGetPhysicalDeviceQueueFamilyProperties(adapter, &n, props.data());
  QueueFamilies f;
  for (std::uint32_t i = 0; i < n; ++i) {
    const VkQueueFlags flags = props[i].queueFlags;
    if (!f.graphics && (flags & VK_QUEUE_GRAPHICS_BIT)) {
      VkBool32 present = VK_TRUE;
      if (surface) vkGetPhysicalDeviceSurfaceSupportKHR(adapter, i, *surface, &present);
      if (present) f.graphics = i;
    }
    if (!f.decode && (flags & VK_QUEUE_VIDEO_DECODE_BIT_KHR)) f.decode = i;
    if (!f.encode && (flags & vk_encode::kQueueVideoEncodeBit)) f.encode = i;
  }
  return f;
}

// Asks the driver for one profile's capabilities; `codec_caps` is the
// codec's own capability record, chained after `extra`.
bool query_caps(VkInstance instance, VkPhysicalDevice adapter, const VkVideoProfileInfoKHR& profile,
                void* extra_caps, VkVideoCapabilitiesKHR& out) {
  auto get = reinterpret_cast<PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR>(
      vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceVideoCapabilitiesKHR"));
  if (!get) return false;
  out = vk_struct<VkVideoCapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR);
  out.pNext = extra_caps;
  return get(adapter, &profile, &out) == VK_SUCCESS;
}

VkVideoProfileInfoKHR video_profile(VkVideoCodecOperationFlagBitsKHR op, const void* codec_profile) {
  auto p = vk_struct<VkVideoProfileInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR);
  p.pNext = codec_profile;
  p.videoCodecOperation = op;
  p.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
  p.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
  p.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
  return p;
}

bool decodes_h264(VkInstance instance, VkPhysicalDevice adapter) {
  auto h264 =
      vk_struct<VkVideoDecodeH264ProfileInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR);
  h264.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_HIGH;
  h264.pictureLayout = VK_VIDEO_DECODE_H264_PICTURE_LAYOUT_PROGRESSIVE_KHR;
  auto profile = video_profile(VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR, &h264);
  auto codec =
      vk_struct<VkVideoDecodeH264CapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_CAPABILITIES_KHR);
  auto decode = vk_struct<VkVideoDecodeCapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_CAPABILITIES_KHR);
  decode.pNext = &codec;
  VkVideoCapabilitiesKHR caps;
  return query_caps(instance, adapter, profile, &decode, caps);
}

bool decodes_h265(VkInstance instance, VkPhysicalDevice adapter) {
  auto h265 =
      vk_struct<VkVideoDecodeH265ProfileInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_PROFILE_INFO_KHR);
  h265.stdProfileIdc = STD_VIDEO_H265_PROFILE_IDC_MAIN;
  auto profile = video_profile(VK_VIDEO_CODEC_OPERATION_DECODE_H265_BIT_KHR, &h265);
  auto codec =
      vk_struct<VkVideoDecodeH265CapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_H265_CAPABILITIES_KHR);
  auto decode = vk_struct<VkVideoDecodeCapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_CAPABILITIES_KHR);
  decode.pNext = &codec;
  VkVideoCapabilitiesKHR caps;
  return query_caps(instance, adapter, profile, &decode, caps);
}

std::optional<EncodeProfileCaps> h264_encode_caps(VkInstance instance, VkPhysicalDevice adapter,
                                                  H264Profile which) {
  vk_encode::H264ProfileInfo h264;
  h264.stdProfileIdc = which == H264Profile::High   ? STD_VIDEO_H264_PROFILE_IDC_HIGH
                       : which == H264Profile::Main ? STD_VIDEO_H264_PROFILE_IDC_MAIN
                                                    : STD_VIDEO_H264_PROFILE_IDC_BASELINE;
  auto profile = video_profile(vk_encode::kCodecEncodeH264, &h264);
  auto codec = vk_struct<vk_encode::OpaqueCapabilities>(vk_encode::kH264Capabilities);
  vk_encode::EncodeCapabilities encode;
  encode.pNext = &codec;
  VkVideoCapabilitiesKHR caps;
  if (!query_caps(instance, adapter, profile, &encode, caps)) return std::nullopt;
  EncodeProfileCaps out;
  out.profile = which;
  out.quality_levels = std::max<std::uint32_t>(encode.maxQualityLevels, 1);
  out.rate_control_modes = encode.rateControlModes;
  out.min_extent = {caps.minCodedExtent.width, caps.minCodedExtent.height};
  out.max_extent = {caps.maxCodedExtent.width, caps.maxCodedExtent.height};
  return out;
}

bool encodes_h265(VkInstance instance, VkPhysicalDevice adapter) {
  vk_encode::H265ProfileInfo h265;
  h265.stdProfileIdc = STD_VIDEO_H265_PROFILE_IDC_MAIN;
  auto profile = video_profile(vk_encode::kCodecEncodeH265, &h265);
  auto codec = vk_struct<vk_encode::OpaqueCapabilities>(vk_encode::kH265Capabilities);
  vk_encode::EncodeCapabilities encode;
  encode.pNext = &codec;
  VkVideoCapabilitiesKHR caps;
  return query_caps(instance, adapter, profile, &encode, caps);
}

class VulkanVideoComponent final : public VideoComponent {
 public:
  Result<std::shared_ptr<GpuInstance>> create_instance() override {
    auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "Kestrune";
    app.apiVersion = VK_API_VERSION_1_3;
    // The window system's surfaces, so that a viewer's window can present
    // from the same instance.
    const auto offered = instance_extensions();
    std::vector<const char*> enabled;
    for (const char* name :
         {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"}) {
      if (has(offered, name)) enabled.push_back(name);
    }
    auto info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
    info.ppEnabledExtensionNames = enabled.data();
    VkInstance instance = VK_NULL_HANDLE;
    VK_TRY(vkCreateInstance(&info, nullptr, &instance));
    return std::make_shared<GpuInstance>(instance);
  }

  Result<std::vector<VkPhysicalDevice>> adapters(const GpuInstance& instance) override {
    std::uint32_t n = 0;
    VK_TRY(vkEnumeratePhysicalDevices(instance.handle(), &n, nullptr));
    std::vector<VkPhysicalDevice> out(n);
    VK_TRY(vkEnumeratePhysicalDevices(instance.handle(), &n, out.data()));
    out.resize(n);
    return out;
  }

  Result<AdapterInfo> describe(const GpuInstance& instance, VkPhysicalDevice adapter) override {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(adapter, &props);
    if (props.apiVersion < VK_API_VERSION_1_1)
      return fail(fmt::format("{} offers only Vulkan 1.0", props.deviceName));
    AdapterInfo info;
    info.handle = adapter;
    info.name = props.deviceName;
    info.type = props.deviceType;
    auto driver =
        vk_struct<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
    auto props2 = vk_struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    props2.pNext = &driver;
    vkGetPhysicalDeviceProperties2(adapter, &props2);
    info.driver = driver.driverInfo[0] ? fmt::format("{} {}", driver.driverName, driver.driverInfo)
                                       : std::string(driver.driverName);

    const auto exts = device_extensions(adapter);
    const auto families = queue_families(adapter, std::nullopt);
    const bool video = has(exts, VK_KHR_VIDEO_QUEUE_EXTENSION_NAME);
    info.can_decode = video && families.decode && has(exts, VK_KHR_VIDEO_DECODE_QUEUE_EXTENSION_NAME);
    info.can_encode = video && families.encode && has(exts, vk_encode::kQueueExtension);
    VkInstance vk = instance.handle();
    if (info.can_decode) {
      info.decode_h264 = has(exts, VK_KHR_VIDEO_DECODE_H264_EXTENSION_NAME) && decodes_h264(vk, adapter);
      info.decode_h265 = has(exts, VK_KHR_VIDEO_DECODE_H265_EXTENSION_NAME) && decodes_h265(vk, adapter);
    }
    if (video && has(exts, vk_encode::kH264Extension)) {
      for (auto p : {H264Profile::High, H264Profile::Main, H264Profile::Baseline}) {
        if (auto caps = h264_encode_caps(vk, adapter, p)) {
          if (!info.max_encode) info.max_encode = caps->max_extent;
          if (info.can_encode) info.encode_h264.push_back(*caps);
        }
      }
    }
    if (info.can_encode && has(exts, vk_encode::kH265Extension)) info.encode_h265 = encodes_h265(vk, adapter);
    return info;
  }

  Result<std::shared_ptr<GpuDevice>> create_device(std::shared_ptr<GpuInstance> instance,
                                                   const AdapterInfo& adapter,
                                                   std::optional<VkSurfaceKHR> surface) override {
    const auto families = queue_families(adapter.handle, surface);
    if (!families.graphics) {
      return fail(surface ? fmt::format("{} cannot present to this window", adapter.name)
                          : fmt::format("{} has no graphics queue", adapter.name));
    }
    const auto exts = device_extensions(adapter.handle);
    std::vector<const char*> enabled;
    auto enable = [&](const char* name) {
      if (has(exts, name)) enabled.push_back(name);
    };
    enable(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    enable(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME);
    enable(VK_EXT_EXTERNAL_MEMORY_DMA_BUF_EXTENSION_NAME);
    const bool decode = adapter.can_decode && adapter.decode_h264;
    const bool encode = adapter.can_encode && !adapter.encode_h264.empty();
    if (decode || encode) enable(VK_KHR_VIDEO_QUEUE_EXTENSION_NAME);
    if (decode) {
      enable(VK_KHR_VIDEO_DECODE_QUEUE_EXTENSION_NAME);
      enable(VK_KHR_VIDEO_DECODE_H264_EXTENSION_NAME);
    }
    if (encode) {
      enable(vk_encode::kQueueExtension);
      enable(vk_encode::kH264Extension);
    }
    std::vector<std::uint32_t> wanted{*families.graphics};
    if (decode && families.decode) wanted.push_back(*families.decode);
    if (encode && families.encode) wanted.push_back(*families.encode);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    const float priority = 1.0f;
    std::vector<VkDeviceQueueCreateInfo> queues;
    for (std::uint32_t family : wanted) {
      auto q = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
      q.queueFamilyIndex = family;
      q.queueCount = 1;
      q.pQueuePriorities = &priority;
      queues.push_back(q);
    }
    auto info = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.queueCreateInfoCount = static_cast<std::uint32_t>(queues.size());
    info.pQueueCreateInfos = queues.data();
    info.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
    info.ppEnabledExtensionNames = enabled.data();
    VkDevice device = VK_NULL_HANDLE;
    VK_TRY(vkCreateDevice(adapter.handle, &info, nullptr, &device));
    GpuDevice::Parts parts;
    parts.instance = std::move(instance);
    parts.adapter = adapter.handle;
    parts.device = device;
    parts.adapter_name = adapter.name;
    parts.graphics.family = *families.graphics;
    vkGetDeviceQueue(device, *families.graphics, 0, &parts.graphics.queue);
    if (decode && families.decode) {
      video::native_window::GpuQueue q{*families.decode, VK_NULL_HANDLE};
      vkGetDeviceQueue(device, q.family, 0, &q.queue);
      parts.video_decode = q;
    }
    if (encode && families.encode) {
      video::native_window::GpuQueue q{*families.encode, VK_NULL_HANDLE};
      vkGetDeviceQueue(device, q.family, 0, &q.queue);
      parts.video_encode = q;
    }
    return std::make_shared<GpuDevice>(std::move(parts));
  }

  Result<std::unique_ptr<EncoderSession>> create_encoder(std::shared_ptr<GpuDevice> device,
                                                         const EncoderParams& params) override {
    if (!device->video_encode()) {
      return fail(fmt::format("{} has no Vulkan Video encode queue", device->adapter_name()));
    }
    return create_vulkan_encoder(std::move(device), params);
  }

  Result<std::unique_ptr<DecoderSession>> create_decoder(std::shared_ptr<GpuDevice> device) override {
    if (!device->video_decode()) {
      return fail(fmt::format("{} has no Vulkan Video decode queue", device->adapter_name()));
    }
    return create_vulkan_decoder(std::move(device));
  }
};

}  // namespace

std::shared_ptr<VideoComponent> vulkan_video_component() {
  static const auto component = std::make_shared<VulkanVideoComponent>();
  return component;
}

}  // namespace kestrune::screenshare::gpu
