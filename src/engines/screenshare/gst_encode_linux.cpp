/*
 * Runs a capture and encode pipeline on the calling thread and hands its access units to a
 * channel. `run_encode` negotiates the capture, builds the launch text for the granted node and
 * calls `run_pipeline`, which attaches a caps probe to the scaler and a callback to the sink, then
 * watches the bus until the share ends. The frames take another way: GStreamer's streaming thread
 * calls `on_new_sample`, which copies the bytes, places them in time and sends them. Both threads
 * use the one SinkContext, so streaming must stop before it is destroyed.
 */
#include "screenshare/gst_encode_linux.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video-event.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "screenshare/capture_linux.hpp"
#include "screenshare/gst_objects.hpp"
#include "screenshare/send_encode.hpp"

namespace kestrune::screenshare::gst_encode_linux {

namespace {

const base::log::Logger gst_logger("screenshare");

using send::EncodedFrame;

// What the sink's streaming thread touches: the frame queue and the time base.
struct SinkContext {
  rt::Sender<EncodedFrame> frames;
  FrameTimeBase time;
};

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer user_data) {
  auto* context = static_cast<SinkContext*>(user_data);
  // Holding the sample keeps the buffer borrowed from it below alive until the function returns. A
  // null sample means the sink has ended or stopped.
  const gst::Owned<GstSample, gst_sample_unref> sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (!buffer) return GST_FLOW_ERROR;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  const std::span<const std::uint8_t> bytes(map.data, map.size);
  // A delta unit needs earlier frames to be decoded; a buffer without that flag therefore counts
  // as a keyframe.
  const bool keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  if (keyframe && gst_logger.enabled(base::log::Level::info)) {
    gst_logger.info("screenshare (gst): keyframe AU NAL types: [{}]", fmt::join(nal_types(bytes), ", "));
  }
  // GStreamer marks a missing timestamp with the largest 64-bit value, which must not be converted
  // as a time; an empty `pts` makes FrameTimeBase use the current time.
  std::optional<std::chrono::nanoseconds> pts;
  if (GST_BUFFER_PTS_IS_VALID(buffer)) pts = std::chrono::nanoseconds(GST_BUFFER_PTS(buffer));
  // `bytes` points into the mapped buffer, so the frame takes its own copy before the unmap.
  EncodedFrame frame{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), keyframe,
                     context->time.at(pts, FrameTimeBase::Clock::now())};
  gst_buffer_unmap(buffer, &map);
  // A closed queue: the send session is gone, so the pipeline stops streaming.
  return context->frames.send(std::move(frame)) ? GST_FLOW_OK : GST_FLOW_FLUSHING;
}

// Fixes the scaler's output once the source size is known, then goes.
struct CapsProbe {
  // A reference of the probe's own, so that the element is there whenever the streaming thread
  // runs the probe.
  gst::Object<GstElement> capsfilter;
  std::uint32_t max_height = 0;
  std::string scaled_caps;
};

GstPadProbeReturn on_caps_event(GstPad*, GstPadProbeInfo* info, gpointer user_data) {
  const auto* probe = static_cast<const CapsProbe*>(user_data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // The probe sees downstream events of other types as well and lets them pass. Returning OK, here
  // and below, keeps it in place for a later event.
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  if (!caps || gst_caps_get_size(caps) == 0) return GST_PAD_PROBE_OK;
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  gint width = 0;
  gint height = 0;
  if (!gst_structure_get_int(structure, "width", &width) ||
      !gst_structure_get_int(structure, "height", &height)) {
    return GST_PAD_PROBE_OK;
  }
  // Sizes below 1 are raised first: a negative width cast to unsigned would become a huge one.
  const auto [out_w, out_h] = send::output_size(std::uint32_t(std::max(width, 1)),
                                                std::uint32_t(std::max(height, 1)), probe->max_height);
  gst_logger.info("screenshare (gst): encoding {}x{} (source {}x{})", out_w, out_h, width, height);
  const std::string text = fmt::format(fmt::runtime(probe->scaled_caps), out_w, out_h);
  if (GstCaps* scaled = gst_caps_from_string(text.c_str())) {
    // The property takes its own reference, so ours is dropped right after. The probe runs before
    // the scaler handles the event, so the filter already has its size when the scaler negotiates.
    g_object_set(probe->capsfilter.get(), "caps", scaled, nullptr);
    gst_caps_unref(scaled);
  }
  // Removal runs `drop_caps_probe`, so `probe` is gone after this return. A later change of the
  // source size leaves the output caps as they are.
  return GST_PAD_PROBE_REMOVE;
}

// GStreamer calls this when the probe goes, be it by the return value above or together with its
// pad, so a probe that never saw usable caps is freed too.
void drop_caps_probe(gpointer user_data) { delete static_cast<CapsProbe*>(user_data); }

// The first error on the bus within 500 ms, else the failed state change itself.
std::string start_failure_detail(GstBus* bus) {
  const gst::Owned<GstMessage, gst_message_unref> error(
      gst_bus_timed_pop_filtered(bus, 500 * GST_MSECOND, GST_MESSAGE_ERROR));
  return error ? bus_error_detail(error.get()) : "StateChangeError";
}

void log_negotiated_source(GstElement* pipeline) {
  const gst::Object<GstElement> src(gst_bin_get_by_name(GST_BIN(pipeline), "src"));
  if (!src) return;
  // Gives the state change up to 5 s, as the caps are settled during it. Running out of time is no
  // failure here, since the function only logs.
  gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
  const gst::Object<GstPad> pad(gst_element_get_static_pad(src.get(), "src"));
  const gst::Owned<GstCaps, gst_caps_unref> caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
  if (!caps) {
    gst_logger.info("screenshare (gst): pipewiresrc negotiated: <no caps negotiated yet>");
    return;
  }
  const gst::GString text(gst_caps_to_string(caps.get()));
  gst_logger.info("screenshare (gst): pipewiresrc negotiated: {}", text.get());
}

}  // namespace

std::string encoder_launch(std::uint32_t node_id, const models::ScreenShareSettings& settings) {
  // A rate of 0 counts as 1, so that neither max-rate nor the keyframe interval becomes 0.
  const std::uint32_t fps = std::max(settings.fps, 1u);
  const bool game = settings.profile == models::StreamProfile::Game;
  // The keyframe interval is two seconds of frames: 60 fps gives a gop-size of 120, computed in 64
  // bits so that a large rate does not wrap. With drop=true the sink discards its oldest unit when
  // two are waiting instead of blocking the encoder.
  return fmt::format(
      "pipewiresrc path={} do-timestamp=true name=src ! glupload ! cudaupload ! cudascale name=scale ! "
      "video/x-raw(memory:CUDAMemory) ! capsfilter name=scale_caps ! videorate max-rate={} drop-only=true ! "
      "nvh264enc name=enc bitrate={} rc-mode={} preset={} gop-size={} zerolatency=true "
      "repeat-sequence-header=true ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,"
      "alignment=au ! h264parse config-interval=-1 ! appsink name=sink sync=false max-buffers=2 drop=true",
      node_id, fps, settings.bitrate_kbps, game ? "cbr" : "vbr", game ? "low-latency-hq" : "hq",
      std::uint64_t{2} * fps);
}

std::vector<std::uint8_t> nal_types(std::span<const std::uint8_t> annex_b) {
  std::vector<std::uint8_t> types;
  std::size_t i = 0;
  // Written as a sum because `size() - 2` would wrap for a buffer shorter than two bytes.
  while (i + 2 < annex_b.size()) {
    // Both start codes end in 00 00 01; the unit's header byte follows.
    if (annex_b[i] == 0 && annex_b[i + 1] == 0 && annex_b[i + 2] == 1) {
      // Steps to the header byte: 00 00 00 01 67 does not match at 0, matches at 1, moves to 4 and
      // yields 0x67 & 0x1f = 7. A start code at the very end yields nothing.
      i += 3;
      if (i < annex_b.size()) types.push_back(annex_b[i] & 0x1f);
      continue;
    }
    ++i;
  }
  return types;
}

std::string bus_error_detail(GstMessage* error) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(error, &err, &debug);
  std::string detail =
      fmt::format("{} ({})", err ? err->message : "",
                  debug ? fmt::format("Some({})", base::unicode::debug_quote(debug)) : "None");
  // Both texts belong to us after parsing. g_free accepts null and g_error_free does not, hence
  // the one check.
  if (err) g_error_free(err);
  g_free(debug);
  return detail;
}

void attach_caps_probe(GstPad* scale_sink, GstElement* caps_filter, std::uint32_t max_height,
                       std::string scaled_caps) {
  // The pad takes the probe over and frees it through `drop_caps_probe`. `run_pipeline` attaches
  // it before starting, since caps come ahead of the first frame.
  auto* probe = new CapsProbe{gst::Object<GstElement>(GST_ELEMENT(gst_object_ref(caps_filter))), max_height,
                              std::move(scaled_caps)};
  gst_pad_add_probe(scale_sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_caps_event, probe, drop_caps_probe);
}

FrameTimeBase::Clock::time_point FrameTimeBase::at(std::optional<std::chrono::nanoseconds> pts,
                                                   Clock::time_point now) {
  if (!pts) return now;
  std::lock_guard lock(mutex_);
  // With a base of (T, 100 ms), a timestamp of 140 ms gives T + 40 ms whatever `now` is, so
  // delivery jitter stays out of the frame times. A timestamp of 90 ms makes (now, 90 ms) the new
  // base.
  if (!base_ || *pts < base_->second) {
    base_.emplace(now, *pts);
    return now;
  }
  return base_->first + std::chrono::duration_cast<Clock::duration>(*pts - base_->second);
}

Result<void> init_gstreamer() {
  GError* err = nullptr;
  // Unlike gst_init, this reports a failure instead of ending the process, so the caller gets an
  // error to handle.
  if (gst_init_check(nullptr, nullptr, &err)) return {};
  gst_logger.debug("screenshare (gst): init failed: {}", err ? err->message : "unknown error");
  if (err) g_error_free(err);
  return fail("gstreamer init");
}

Result<void> run_pipeline(const EncodePipeline& spec, rt::Sender<EncodedFrame> frames,
                          send::KeyframeFlag keyframe) {
  KESTRUNE_TRY(init_gstreamer());  // once per process; a no-op after the first
  gst_logger.info("screenshare (gst): launching pipeline: {}", spec.launch);
  auto parsed = KESTRUNE_TRY(gst::parse_launch(spec.launch, "failed to build gstreamer pipeline"));
  if (!GST_IS_PIPELINE(parsed.get())) return fail("parsed gstreamer graph was not a Pipeline");
  GstElement* pipeline = parsed.get();
  // The lookup hands over a new reference, which the Object releases. The elements are checked
  // before anything starts, so a launch text without one of them fails without having streamed.
  const gst::Object<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  if (!sink) return fail("appsink element not found in pipeline");
  if (!GST_IS_APP_SINK(sink.get())) return fail("sink element was not an AppSink");
  const gst::Object<GstElement> scale_caps(gst_bin_get_by_name(GST_BIN(pipeline), "scale_caps"));
  if (!scale_caps) return fail("scale_caps element not found in pipeline");
  const gst::Object<GstElement> scale(gst_bin_get_by_name(GST_BIN(pipeline), "scale"));
  if (!scale) return fail("cudascale element not found in pipeline");
  const gst::Object<GstPad> scale_sink(gst_element_get_static_pad(scale.get(), "sink"));
  if (!scale_sink) return fail("cudascale has no sink pad");
  attach_caps_probe(scale_sink.get(), scale_caps.get(), spec.max_height, spec.scaled_caps);

  // The callback gets a plain pointer to this local and no destroy notify, so nothing but this
  // stack frame keeps the context alive.
  SinkContext context{std::move(frames), {}};
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  // Set before the start, so that the first sample already finds the callback. The call copies the
  // struct of callbacks, but not the context.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, &context, nullptr);
  const gst::Object<GstBus> bus(gst_element_get_bus(pipeline));
  if (!bus) return fail("pipeline has no bus");
  // Streaming stops before the context goes, whichever way this returns.
  const gst::StopOnExit stop(pipeline);

  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // Read before the return sets the pipeline to NULL, because a pipeline flushes its bus on the
    // way there.
    std::string detail = start_failure_detail(bus.get());
    return fail("failed to start gstreamer pipeline: " + detail);
  }
  log_negotiated_source(pipeline);

  // The bus wait below lasts at most 200 ms, which bounds how long a closed queue or a keyframe
  // request goes unnoticed.
  while (!context.frames.is_closed()) {
    // The exchange clears the flag as it reads it: several requests within one pass give one
    // keyframe, and one that comes later is kept for the next. The event enters at the sink
    // because it travels upstream to the encoder.
    if (keyframe && keyframe->exchange(false)) {
      gst_element_send_event(sink.get(),
                             gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    }
    const gst::Owned<GstMessage, gst_message_unref> message(gst_bus_timed_pop_filtered(
        bus.get(), 200 * GST_MSECOND, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
    if (!message) continue;
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      return fail("gstreamer pipeline error: " + bus_error_detail(message.get()));
    }
    break;  // end of stream
  }
  return {};
}

Result<void> run_encode(const send::ScreenShareConfig& config, rt::Sender<EncodedFrame> frames,
                        send::KeyframeFlag keyframe, const rt::Sender<send::SendEvent>& events,
                        const desktop::portal::Stop* dialog_stop) {
  KESTRUNE_TRY(init_gstreamer());
  capture::CaptureRequest request;
  request.kwin_target = config.source;
  request.restore_token = config.restore_token;
  request.fps = std::max(config.settings.fps, 1u);
  request.kind = config.window ? 1 : 0;
  request.remember = config.remember;
  // The grant's session stays open while the pipeline reads its node.
  const auto grant = KESTRUNE_TRY(capture::platform::negotiate(request, dialog_stop));
  // Sent before the pipeline runs, because `run_pipeline` does not return until the share is over.
  if (grant.restore_token) events.send(send::send_event::RestoreToken{*grant.restore_token});
  return run_pipeline({encoder_launch(grant.node_id, config.settings), std::string(kCudaScaledCaps),
                       config.settings.resolution},
                      std::move(frames), std::move(keyframe));
}

}  // namespace kestrune::screenshare::gst_encode_linux
