#pragma once
// The viewer's optional NVIDIA decoder (KESTRUNE_GST_DECODE=1): access units
// pushed into an application source, decoded by NVDEC, downloaded as NV12
// and pulled from an application sink. The decoder runs asynchronously, so
// the pictures pulled after one unit may belong to earlier ones.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "screenshare/gpu.hpp"
#include "screenshare/gst_objects.hpp"
#include "video/gpu_types.hpp"

typedef struct _GstSample GstSample;

namespace kestrune::screenshare::gst_decode_linux {

inline constexpr std::string_view kDecoderLaunch =
    "appsrc name=src format=time is-live=true do-timestamp=false max-bytes=0 "
    "caps=\"video/x-h264,stream-format=byte-stream,alignment=au\" ! h264parse ! nvh264dec name=dec qos=false "
    "! "
    "cudadownload ! video/x-raw,format=NV12 ! appsink name=sink sync=false max-buffers=64 drop=false";

// The planes of a decoded NV12 sample, rows tightly packed; the errors carry
// GStreamer's reason.
[[nodiscard]] Result<gpu::Nv12Pixels> read_nv12_sample(GstSample* sample);

class GstH264Decoder {
 public:
  // Initialises GStreamer, builds and starts the pipeline (`launch` is the
  // NVDEC one but for tests, with the same "src" and "sink" elements); the
  // pictures go onto the window's device.
  [[nodiscard]] static Result<GstH264Decoder> create(video::native_window::SharedGpu device,
                                                     std::string_view launch = kDecoderLaunch);
  GstH264Decoder(GstH264Decoder&&) noexcept = default;
  GstH264Decoder& operator=(GstH264Decoder&&) noexcept = default;
  ~GstH264Decoder();

  // Pushes one access unit and pulls every picture that is ready by now.
  [[nodiscard]] Result<std::vector<gpu::DecodedFrame>> decode(std::span<const std::uint8_t> access_unit);
  // One decoded sample copied into a new NV12 texture, under the queue lock.
  [[nodiscard]] Result<gpu::DecodedFrame> upload_nv12_sample(GstSample* sample);

 private:
  GstH264Decoder() = default;
  // Released in this order after the pipeline is set to NULL.
  gst::Object<GstElement> pipeline_;
  gst::Object<GstElement> src_;
  gst::Object<GstElement> sink_;
  gst::Object<GstBus> bus_;
  video::native_window::SharedGpu device_;
  std::uint64_t next_pts_ = 0;
};

}  // namespace kestrune::screenshare::gst_decode_linux
