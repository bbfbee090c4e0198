#pragma once
// The GPU half of the encode thread, as its frame loop uses it: the encode
// device with its scaler, NV12 converter and H.264 encoder, and the local
// preview window drawn from the same device. The Vulkan Video one is
// `open_encode_gpu`; the loop takes any.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "models/stream.hpp"
#include "screenshare/capture.hpp"
#include "screenshare/gpu_component.hpp"
#include "screenshare/send_encode_rules.hpp"

namespace kestrune::screenshare::send {

struct EncodeSetup {
  std::uint32_t width = 0;  // the output size
  std::uint32_t height = 0;
  std::uint32_t fps = 1;  // at least 1
  std::uint32_t bitrate_kbps = 0;
  models::StreamProfile profile = models::StreamProfile::Quality;
  std::optional<std::string> encoder_gpu;  // none: automatic
};

class EncodeGpu {
 public:
  virtual ~EncodeGpu() = default;
  [[nodiscard]] virtual const std::string& adapter_name() const = 0;
  // Brings a captured frame onto the GPU (a dma-buf imported, RGBA uploaded).
  // A dma-buf frame's error drops that frame; any other ends the share.
  [[nodiscard]] virtual Result<void> load(capture::Frame& frame) = 0;
  // Scales the loaded frame into the output size and converts it to NV12,
  // waiting for the GPU; the stages' times are added to `times`.
  [[nodiscard]] virtual Result<void> scale_and_convert(StageTimes& times) = 0;
  // One access unit of the converted frame.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> encode(bool force_idr) = 0;
  // The preview window's own hidden flag (its toggle flips it).
  [[nodiscard]] virtual bool preview_hidden() const = 0;
  // Draws the output into the preview texture (fit_dims of the output size).
  [[nodiscard]] virtual Result<void> draw_preview() = 0;
  // Hands the window the preview texture, or an empty frame.
  virtual void show_preview(bool visible) = 0;
  // The preview texture's pixels, RGBA rows tightly packed.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>> read_preview() = 0;
};

using EncodeGpuFactory = std::function<Result<std::unique_ptr<EncodeGpu>>(const EncodeSetup&)>;

// The device of `video` (Vulkan Video's in the program), scaler, converter,
// encoder and preview window.
[[nodiscard]] Result<std::unique_ptr<EncodeGpu>> open_encode_gpu(std::shared_ptr<gpu::VideoComponent> video,
                                                                 const EncodeSetup& setup);

}  // namespace kestrune::screenshare::send
