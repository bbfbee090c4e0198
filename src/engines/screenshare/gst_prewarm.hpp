#pragma once
// Warming GStreamer's NVIDIA elements up at start-up, so that the first
// share or stream does not wait for plugin loading and the hardware coders'
// first run: three tiny black frames through CUDA upload and conversion,
// NVENC, the parser, NVDEC and CUDA download.

#include <string_view>

namespace kestrune::screenshare::gst_encode_linux {

inline constexpr std::string_view kWarmUpLaunch =
    "videotestsrc num-buffers=3 is-live=true pattern=black ! video/x-raw,width=192,height=128,framerate=30/1 "
    "! "
    "cudaupload ! cudaconvert ! nvh264enc bitrate=500 rc-mode=cbr preset=low-latency-hq zerolatency=true ! "
    "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! h264parse ! "
    "nvh264dec ! "
    "cudadownload ! video/x-raw,format=NV12 ! fakesink sync=false";

// Whether start-up runs the warm-up: KESTRUNE_GST_ENCODE or
// KESTRUNE_GST_DECODE is exactly "1".
[[nodiscard]] bool prewarm_wanted();

// The body of "screenshare-gst-prewarm"; failures are only logged.
void prewarm();

// The warm-up's steps on a launch text of the caller's (tests).
void warm_up(std::string_view launch);

}  // namespace kestrune::screenshare::gst_encode_linux
