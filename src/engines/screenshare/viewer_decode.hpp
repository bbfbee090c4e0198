#pragma once
// The picture half of a stream viewer, the "screenshare-decode" thread: it
// takes each received access unit, decodes it into NV12 textures on the
// window's own GPU device, gives each picture a due time on the playout clock
// and hands it to the window when it falls due. A decode error asks the
// receive loop for a keyframe (at most once a second). Decoder creation and
// every decode step run under a fault guard: an exception escaping the GPU
// step closes this viewer's window and ends the thread, nothing else.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "rt/channel.hpp"
#include "screenshare/gpu.hpp"
#include "screenshare/gst_decode_linux.hpp"
#include "screenshare/viewer_units.hpp"
#include "video/native_window.hpp"

namespace kestrune::screenshare::viewer {

// Which decoder a viewer builds: GStreamer's NVDEC pipeline only for the
// exact text "1" of KESTRUNE_GST_DECODE, else Vulkan Video. No fallback.
enum class DecoderKind : std::uint8_t { vulkan, gstreamer };
[[nodiscard]] DecoderKind decoder_kind(const char* gst_decode_variable);

class AnyH264Decoder {
 public:
  struct Vulkan {
    gpu::H264Decoder decoder;
  };
  // NVDEC through GStreamer; its pictures are copied onto the window's device.
  struct Gst {
    gst_decode_linux::GstH264Decoder decoder;
  };

  // A Vulkan decoder is a session of `video`, which made `gpu`'s device.
  [[nodiscard]] static Result<AnyH264Decoder> create(DecoderKind kind,
                                                     const video::native_window::SharedGpu& gpu,
                                                     gpu::VideoComponent& video);
  explicit AnyH264Decoder(std::variant<Vulkan, Gst> decoder) : decoder_(std::move(decoder)) {}

  // One access unit in; the pictures released for display out, possibly none.
  [[nodiscard]] Result<std::vector<gpu::DecodedFrame>> decode(std::span<const std::uint8_t> access_unit);

 private:
  std::variant<Vulkan, Gst> decoder_;
};

// Keyframe requests after decode errors: the first at once, then one a second at most.
class KeyframeLimiter {
 public:
  bool should_request(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// What the decode thread is given.
struct DecodeInputs {
  video::native_window::WindowHandle window;
  AccessUnitReceiver units;
  video::native_window::SharedGpu gpu;  // the window's device and its queue lock
  rt::Sender<std::monostate> keyframe_requests;
  // Builds the decoder; tests replace it to make creation fail or fault.
  std::function<Result<AnyH264Decoder>(const video::native_window::SharedGpu&)> make_decoder;
  // Told each frame's due time right after it went to the window (the benchmark).
  std::function<void(std::chrono::steady_clock::time_point due)> presented = {};
  // What made `gpu`'s device, and decodes on it.
  std::shared_ptr<gpu::VideoComponent> video = gpu::vulkan_video_component();
};

// The thread body: returns when the access-unit queue closes or a GPU fault
// has closed the window.
void run_decode(DecodeInputs in);

}  // namespace kestrune::screenshare::viewer
