/*
 * Builds a Vulkan instance and device on the software driver and fills textures on it from CPU
 * pixels. create() makes the instance first, then hooks up the validation messenger if the layer
 * is present, then picks the first adapter and creates the device; a failure at any step returns
 * the reason. The texture methods create their image freely but upload under the queue lock that
 * is handed out with the device set. Validation errors arrive through a callback into a
 * mutex-guarded list that tests read as a copy.
 */
#include "support/video_textures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "screenshare/gpu.hpp"
#include "support/test_video_codec.hpp"

namespace kestrune::testing {

namespace gpu = screenshare::gpu;
namespace nw = video::native_window;

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// The first call gets only the count, the second fills the list sized by it.
bool has_layer(const char* name) {
  std::uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  return std::ranges::any_of(layers, [&](const auto& l) { return std::strcmp(l.layerName, name) == 0; });
}

// Warnings reach this callback too, but only errors are kept. VK_FALSE lets the Vulkan call that
// raised the message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT && data && data->pMessage) {
    auto* messages = static_cast<VideoGpu::Messages*>(user);
    std::lock_guard lock(messages->mutex);
    messages->errors.emplace_back(data->pMessage);
  }
  return VK_FALSE;
}

}  // namespace

Result<std::unique_ptr<VideoGpu>> VideoGpu::create() {
  if (!std::filesystem::exists(LavapipeScope::kIcd))
    return fail("lavapipe (mesa-vulkan-drivers) is not installed");
  std::unique_ptr<VideoGpu> made(new VideoGpu);
  // Stays in scope until create() returns, so it covers the layer query, the instance and the
  // device creation.
  const LavapipeScope lavapipe;
  const bool validate = has_layer(kValidationLayer);
  std::vector<const char*> extensions{"VK_KHR_surface", "VK_KHR_xlib_surface"};
  if (validate) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  auto app = VkApplicationInfo{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "kestrune tests";
  app.apiVersion = VK_API_VERSION_1_3;
  auto info = VkInstanceCreateInfo{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (validate) {
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &kValidationLayer;
  }
  VkInstance instance = VK_NULL_HANDLE;
  if (VkResult r = vkCreateInstance(&info, nullptr, &instance); r != VK_SUCCESS) {
    return fail(fmt::format("no Vulkan instance with X11 surfaces on lavapipe ({})", static_cast<int>(r)));
  }
  auto shared_instance = std::make_shared<nw::GpuInstance>(instance);
  // Set before the messenger exists: if a later step fails, the destructor needs the instance to
  // destroy the messenger.
  made->instance_ = shared_instance;
  if (validate) {
    auto messenger = VkDebugUtilsMessengerCreateInfoEXT{};
    messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messenger.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = on_message;
    messenger.pUserData = made->messages_.get();
    // An extension function has to be looked up through the instance. If the lookup gives null,
    // messenger_ stays null and validated() reports false.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create) create(instance, &messenger, nullptr, &made->messenger_);
  }
  auto component = gpu::vulkan_video_component();
  auto adapters = KESTRUNE_TRY(component->adapters(*shared_instance));
  if (adapters.empty()) return fail("lavapipe offers no adapter");
  auto adapter = KESTRUNE_TRY(component->describe(*shared_instance, adapters.front()));
  auto device = KESTRUNE_TRY(component->create_device(shared_instance, adapter, std::nullopt));
  VkQueue queue = device->graphics().queue;
  // The mutex is created here once and shared by every copy of the device set, because Vulkan
  // demands that access to a queue be synchronised by its callers.
  made->gpu_ = nw::SharedGpu{shared_instance, adapter.handle, std::move(device), queue,
                             std::make_shared<std::mutex>()};
  return made;
}

VideoGpu::~VideoGpu() {
  // Also covers an object whose create() failed before instance_ was set, where instance() would
  // dereference null. The messenger is destroyed in the body because the members, including the
  // message list it writes to, are released right after it.
  if (messenger_ == VK_NULL_HANDLE) return;
  auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(instance(), "vkDestroyDebugUtilsMessengerEXT"));
  if (destroy) destroy(instance(), messenger_, nullptr);
}

std::vector<std::string> VideoGpu::validation_errors() const {
  std::lock_guard lock(messages_->mutex);
  return messages_->errors;
}

Result<std::shared_ptr<nw::GpuTexture>> VideoGpu::rgba(std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> pixels) {
  auto texture = KESTRUNE_TRY(gpu::create_rgba_texture(gpu_.device, width, height, "test rgba"));
  // Only the upload needs the queue, so the texture is created before the lock is taken.
  std::lock_guard lock(*gpu_.queue_lock);
  KESTRUNE_TRY(gpu::upload_rgba(*texture, pixels));
  return texture;
}

Result<nw::Nv12Texture> VideoGpu::nv12(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> luma,
                                       std::span<const std::uint8_t> chroma) {
  auto texture = KESTRUNE_TRY(gpu::create_nv12_texture(gpu_.device, width, height, "test nv12"));
  // Copies both planes into owned vectors, ahead of the lock so that it is held for the upload
  // alone.
  gpu::Nv12Pixels pixels{width, height, {luma.begin(), luma.end()}, {chroma.begin(), chroma.end()}};
  std::lock_guard lock(*gpu_.queue_lock);
  KESTRUNE_TRY(gpu::upload(texture, pixels));
  return texture;
}

Result<nw::Nv12Texture> VideoGpu::nv12_flat(std::uint32_t width, std::uint32_t height, std::uint8_t y,
                                            std::uint8_t u, std::uint8_t v) {
  // Halves are rounded up so that odd sizes keep their last column and row: 5 x 3 needs 3 * 2 = 6
  // pairs, 12 chroma bytes, beside 15 luma bytes.
  const std::size_t chroma_pairs = std::size_t((width + 1) / 2) * ((height + 1) / 2);
  std::vector<std::uint8_t> luma(std::size_t(width) * height, y);
  std::vector<std::uint8_t> chroma(chroma_pairs * 2);
  for (std::size_t i = 0; i < chroma_pairs; ++i) {
    chroma[2 * i] = u;
    chroma[2 * i + 1] = v;
  }
  return nv12(width, height, luma, chroma);
}

}  // namespace kestrune::testing
