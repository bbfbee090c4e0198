/*
 * Logs one info line saying the warm-up is skipped, and starts no thread or pipeline itself.
 */
#include "screenshare/gst_prewarm.hpp"

#include "base/log.hpp"

namespace kestrune::screenshare::gst_encode_linux {

namespace {
const base::log::Logger prewarm_logger("screenshare");
}  // namespace

void prewarm() {
  prewarm_logger.info("screenshare (gst prewarm): skipped, GStreamer encoding is not available");
}

}  // namespace kestrune::screenshare::gst_encode_linux
