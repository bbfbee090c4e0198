#pragma once
// The hardware H.264 coding component behind the share's encoder and the
// viewer's decoder: it makes the Vulkan instance and the device, says what
// each adapter can code, and builds encoder and decoder sessions. The real
// component codes with Vulkan Video; the program's owner hands it to the
// share's and the viewers' starters (app::Outside), and tests hand in a
// stand-in.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "video/gpu_types.hpp"

namespace kestrune::screenshare::gpu {

using video::native_window::GpuDevice;
using video::native_window::GpuInstance;
using video::native_window::GpuTexture;
using video::native_window::Nv12Texture;
using video::native_window::SharedGpu;

enum class H264Profile : std::uint8_t { Baseline, Main, High };
[[nodiscard]] std::string_view profile_name(H264Profile profile);

// Vulkan's rate-control mode bits.
enum class RateControlMode : std::uint32_t { Default = 0, Disabled = 1, Cbr = 2, Vbr = 4 };
[[nodiscard]] std::string_view rate_control_name(RateControlMode mode);

// Vulkan's encode tuning modes, by value.
enum class Tuning : std::uint32_t {
  Default = 0,
  HighQuality = 1,
  LowLatency = 2,
  UltraLowLatency = 3,
  Lossless = 4
};
[[nodiscard]] std::string_view tuning_name(Tuning tuning);

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Extent&) const = default;
};

// What an adapter's H.264 encoder offers for one profile.
struct EncodeProfileCaps {
  H264Profile profile = H264Profile::High;
  std::uint32_t quality_levels = 1;      // levels 0 .. quality_levels - 1
  std::uint32_t rate_control_modes = 0;  // RateControlMode bits
  Extent min_extent{1, 1};
  Extent max_extent;
  bool operator==(const EncodeProfileCaps&) const = default;
};

// What one adapter is and what it can code in hardware.
struct AdapterInfo {
  VkPhysicalDevice handle = VK_NULL_HANDLE;
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  std::string driver;       // the driver's own name and version text
  bool can_decode = false;  // a video decode queue
  bool can_encode = false;  // a video encode queue
  bool decode_h264 = false;
  bool decode_h265 = false;
  bool encode_h265 = false;
  std::vector<EncodeProfileCaps> encode_h264;  // empty: no H.264 encode capabilities
  std::optional<Extent> max_encode;            // the H.264 encoder's largest coded frame
};

// Encoder parameters, as handed to the component.
struct RateControl {
  RateControlMode mode = RateControlMode::Vbr;
  std::uint64_t average_bitrate = 0;  // bit/s
  std::uint64_t max_bitrate = 0;      // bit/s
  std::uint32_t virtual_buffer_ms = 0;
  bool operator==(const RateControl&) const = default;
};

struct EncoderParams {
  H264Profile profile = H264Profile::High;
  std::uint32_t quality_level = 0;
  Tuning tuning = Tuning::UltraLowLatency;
  RateControl rate_control;
  std::uint32_t idr_period = 1;
  std::uint32_t fps = 30;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const EncoderParams&) const = default;
};

// One decoded picture, released by the decoder for display.
struct DecodedFrame {
  Nv12Texture texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A component encoder: one NV12 texture in, one Annex B access unit out.
// Called with the device's queue lock held.
class EncoderSession {
 public:
  virtual ~EncoderSession() = default;
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> encode(const Nv12Texture& input,
                                                                 bool force_idr) = 0;
};

// A component decoder: one Annex B access unit in, the pictures it releases
// for display out. Called with the device's queue lock held.
class DecoderSession {
 public:
  virtual ~DecoderSession() = default;
  [[nodiscard]] virtual Result<std::vector<DecodedFrame>> decode(
      std::span<const std::uint8_t> access_unit) = 0;
};

// Checks parameters against the adapter's encoder limits (extent, quality
// level, rate-control mode of the chosen profile).
[[nodiscard]] Result<void> check_encoder_params(std::span<const EncodeProfileCaps> caps,
                                                const EncoderParams& params);

class VideoComponent {
 public:
  virtual ~VideoComponent() = default;

  [[nodiscard]] virtual Result<std::shared_ptr<GpuInstance>> create_instance() = 0;
  // The instance's adapters, in its order.
  [[nodiscard]] virtual Result<std::vector<VkPhysicalDevice>> adapters(const GpuInstance& instance) = 0;
  // Fails for an adapter the component cannot open.
  [[nodiscard]] virtual Result<AdapterInfo> describe(const GpuInstance& instance,
                                                     VkPhysicalDevice adapter) = 0;
  // A device with the queues the component codes on; `surface`, when given,
  // must be presentable from its graphics queue.
  [[nodiscard]] virtual Result<std::shared_ptr<GpuDevice>> create_device(
      std::shared_ptr<GpuInstance> instance, const AdapterInfo& adapter,
      std::optional<VkSurfaceKHR> surface) = 0;
  // Checks `params` against the adapter's limits, then builds the session.
  [[nodiscard]] virtual Result<std::unique_ptr<EncoderSession>> create_encoder(
      std::shared_ptr<GpuDevice> device, const EncoderParams& params) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<DecoderSession>> create_decoder(
      std::shared_ptr<GpuDevice> device) = 0;
};

// The Vulkan Video component, the program's.
[[nodiscard]] std::shared_ptr<VideoComponent> vulkan_video_component();

}  // namespace kestrune::screenshare::gpu
