#pragma once
// The optional NVIDIA encode path of a share (KESTRUNE_GST_ENCODE=1): a
// GStreamer pipeline reads the granted PipeWire node itself, scales with CUDA,
// encodes with NVENC and hands access units to an application sink, from
// which they go to the paced sender like the Vulkan path's. There is no
// preview, snapshot or statistics event on this path.
//
// The pipeline machinery (`run_pipeline`) takes its launch text and scaled
// caps, so the same code runs on any pipeline with the elements "scale",
// "scale_caps" and "sink" (and optionally "src").

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/prefs_audio.hpp"
#include "rt/channel.hpp"
#include "screenshare/send.hpp"

typedef struct _GstMessage GstMessage;
typedef struct _GstPad GstPad;
typedef struct _GstElement GstElement;

namespace kestrune::desktop::portal {
class Stop;
}

namespace kestrune::screenshare::gst_encode_linux {

// The caps the scaler's output is fixed to once the source size is known
// (output width, then height).
inline constexpr std::string_view kCudaScaledCaps =
    "video/x-raw(memory:CUDAMemory),width=(int){},height=(int){},pixel-aspect-ratio=(fraction)1/1";

// The NVENC pipeline of a share of `node_id`, its values from the settings.
[[nodiscard]] std::string encoder_launch(std::uint32_t node_id, const models::ScreenShareSettings& settings);

// The NAL unit types (low five bits of each unit's first byte) of an Annex B
// buffer, in order; for logging.
[[nodiscard]] std::vector<std::uint8_t> nal_types(std::span<const std::uint8_t> annex_b);

// An error message's detail: its text, a blank and, in parentheses, its
// optional debug text in debug form ("Some(\"...\")" or "None").
[[nodiscard]] std::string bus_error_detail(GstMessage* error);

// The encoder's frame times on our clock: the first buffer (or one older
// than the base) anchors (now, its timestamp); later ones follow the
// pipeline's timestamps from there; a buffer without one gets now.
class FrameTimeBase {
 public:
  using Clock = std::chrono::steady_clock;
  [[nodiscard]] Clock::time_point at(std::optional<std::chrono::nanoseconds> pts, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<std::pair<Clock::time_point, std::chrono::nanoseconds>> base_;
};

// Watches the scaler's sink pad for the first caps event with a width and a
// height, sets `caps_filter`'s "caps" to the output size under `max_height`
// (formatted into `scaled_caps`), logs it and removes itself.
void attach_caps_probe(GstPad* scale_sink, GstElement* caps_filter, std::uint32_t max_height,
                       std::string scaled_caps);

struct EncodePipeline {
  std::string launch;
  std::string scaled_caps{kCudaScaledCaps};  // output width, then height
  std::uint32_t max_height = 1080;           // the share's resolution
};

// Runs an encode pipeline until the frame queue closes (success), the
// pipeline ends its stream (success) or fails.
[[nodiscard]] Result<void> run_pipeline(const EncodePipeline& pipeline, rt::Sender<send::EncodedFrame> frames,
                                        send::KeyframeFlag keyframe);

// The whole path as the encode thread enters it: initialises GStreamer,
// negotiates the capture (a new restore token goes to the UI), runs the NVENC
// pipeline on the granted node and releases the grant at the end.
[[nodiscard]] Result<void> run_encode(const send::ScreenShareConfig& config,
                                      rt::Sender<send::EncodedFrame> frames, send::KeyframeFlag keyframe,
                                      const rt::Sender<send::SendEvent>& events,
                                      const desktop::portal::Stop* dialog_stop = nullptr);

// GStreamer's one initialisation; "gstreamer init" on failure (its own error
// logged as the cause).
[[nodiscard]] Result<void> init_gstreamer();

}  // namespace kestrune::screenshare::gst_encode_linux
