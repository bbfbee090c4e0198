#pragma once
// A video component for the viewer's tests: an instance, one adapter and a
// device that hold no Vulkan objects, and a decoder that follows a script
// given by each unit's first byte, or, for an Annex B unit, shows a picture
// numbered by the four bytes after its first NAL header (the picture's
// `texture.width` carries the number) unless that number is one it is told
// to fail. Enough for the session, the window's hand-over and the decode
// thread to run without a GPU.

#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "screenshare/gpu.hpp"

namespace kestrune::screenshare::viewer::test {

namespace nw = video::native_window;

// What the scripted decoder does for a unit, by its first byte.
enum Step : std::uint8_t { kPicture = 1, kNothing = 2, kError = 3, kFault = 4 };

class ScriptedDecoder final : public gpu::DecoderSession {
 public:
  explicit ScriptedDecoder(std::set<std::uint32_t> broken) : broken_(std::move(broken)) {}

  Result<std::vector<gpu::DecodedFrame>> decode(std::span<const std::uint8_t> unit) override {
    if (unit.size() >= 9 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) {
      std::uint32_t number = 0;
      for (std::size_t i = 5; i < 9; ++i) number = number << 8 | unit[i];
      if (broken_.contains(number)) return fail("test: broken picture");
      gpu::DecodedFrame frame{{}, 64, 48};
      frame.texture.width = number;
      return std::vector<gpu::DecodedFrame>{std::move(frame)};
    }
    switch (unit.empty() ? kNothing : unit[0]) {
      case kPicture:
        return std::vector<gpu::DecodedFrame>{{{}, 64, 48}};
      case kError:
        return fail("test: broken unit");
      case kFault:
        throw std::runtime_error("test: device lost");
      default:
        return std::vector<gpu::DecodedFrame>{};
    }
  }

 private:
  std::set<std::uint32_t> broken_;
};

class ScriptedComponent final : public gpu::VideoComponent {
 public:
  explicit ScriptedComponent(std::set<std::uint32_t> broken = {}) : broken_(std::move(broken)) {}

  Result<std::shared_ptr<nw::GpuInstance>> create_instance() override {
    return std::make_shared<nw::GpuInstance>(VK_NULL_HANDLE);
  }
  Result<std::vector<VkPhysicalDevice>> adapters(const nw::GpuInstance&) override {
    return std::vector<VkPhysicalDevice>{VK_NULL_HANDLE};
  }
  Result<gpu::AdapterInfo> describe(const nw::GpuInstance&, VkPhysicalDevice) override {
    return gpu::AdapterInfo{
        .name = "test adapter", .type = VK_PHYSICAL_DEVICE_TYPE_OTHER, .can_decode = true};
  }
  Result<std::shared_ptr<nw::GpuDevice>> create_device(std::shared_ptr<nw::GpuInstance> instance,
                                                       const gpu::AdapterInfo&,
                                                       std::optional<VkSurfaceKHR>) override {
    return std::make_shared<nw::GpuDevice>(nw::GpuDevice::Parts{.instance = std::move(instance)});
  }
  Result<std::unique_ptr<gpu::EncoderSession>> create_encoder(std::shared_ptr<nw::GpuDevice>,
                                                              const gpu::EncoderParams&) override {
    return fail("test: no encoder");
  }
  Result<std::unique_ptr<gpu::DecoderSession>> create_decoder(std::shared_ptr<nw::GpuDevice>) override {
    return std::make_unique<ScriptedDecoder>(broken_);
  }

 private:
  std::set<std::uint32_t> broken_;
};

}  // namespace kestrune::screenshare::viewer::test
