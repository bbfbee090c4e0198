/*
 * Plays a throwaway GStreamer pipeline on the calling thread, so that loading plugins and starting
 * coders is paid for before a real pipeline needs them. `prewarm` passes the built-in launch text
 * to `warm_up`, which initialises, parses, plays, waits on the bus and goes back to NULL. Nothing
 * is returned to the caller, and a failed set-up step ends the run early.
 */
#include "screenshare/gst_prewarm.hpp"

#include <string>

#include "base/env.hpp"
#include "base/log.hpp"
#include "screenshare/gst_objects.hpp"

namespace kestrune::screenshare::gst_encode_linux {

namespace {
const base::log::Logger prewarm_logger("screenshare");
}  // namespace

bool prewarm_wanted() {
  return base::env::enabled("KESTRUNE_GST_ENCODE") || base::env::enabled("KESTRUNE_GST_DECODE");
}

void prewarm() { warm_up(kWarmUpLaunch); }

void warm_up(std::string_view launch) {
  GError* err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    prewarm_logger.warn("screenshare (gst prewarm): init failed: {}", err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return;
  }
  const std::string text(launch);
  GstElement* element = gst_parse_launch_full(text.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
  if (err) {
    prewarm_logger.warn("screenshare (gst prewarm): failed to build warm-up pipeline: {}", err->message);
    g_error_free(err);
    // An element handed back along with an error has a floating reference; sinking it first turns
    // it into one that the unref can release.
    if (element) gst_object_unref(gst_object_ref_sink(element));
    return;
  }
  if (!element) return;
  const gst::Object<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(element)));
  if (!GST_IS_PIPELINE(pipeline.get())) {
    prewarm_logger.warn("screenshare (gst prewarm): parsed warm-up graph was not a Pipeline");
    return;
  }
  const gst::Object<GstBus> bus(gst_element_get_bus(pipeline.get()));
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    prewarm_logger.warn("screenshare (gst prewarm): failed to start warm-up pipeline");
    // Some elements may have started before another failed, and they must be back in NULL before
    // `pipeline` drops its reference.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return;
  }
  if (bus) {
    // Whatever ends the wait (the stream's end, an element's error, 5 s), the
    // plugins are loaded by now.
    const gst::Owned<GstMessage, gst_message_unref> ignored(gst_bus_timed_pop_filtered(
        bus.get(), 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  prewarm_logger.info("screenshare (gst prewarm): warm-up pipeline complete");
}

}  // namespace kestrune::screenshare::gst_encode_linux
