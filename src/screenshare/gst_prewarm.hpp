#pragma once
// Warming GStreamer's encoders up ahead of the first share, so it does not
// stall on plugin loading. The pipeline comes with screen-share sending; until
// then the warm-up only says so.

namespace kestrune::screenshare::gst_encode_linux {

// Runs on its own thread; failures are only logged.
void prewarm();

}  // namespace kestrune::screenshare::gst_encode_linux
