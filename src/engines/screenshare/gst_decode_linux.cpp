/*
 * Feeds H.264 access units into a GStreamer pipeline and copies the NV12 pictures that come out
 * into GPU textures. `create` parses the launch text, looks up the "src" and "sink" elements and
 * starts the pipeline; after that, a call to `decode` checks the bus, pushes one buffer and drains
 * the sink without waiting. A pulled sample goes through `upload_nv12_sample`, which has
 * `read_nv12_sample` pack the planes in system memory before it takes the queue lock and fills a
 * texture.
 */
#include "screenshare/gst_decode_linux.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <cstring>

#include "screenshare/gst_encode_linux.hpp"

namespace kestrune::screenshare::gst_decode_linux {

namespace {

// GStreamer's flow results by name, as the push error shows them.
std::string_view flow_name(GstFlowReturn flow) {
  switch (flow) {
    case GST_FLOW_FLUSHING:
      return "Flushing";
    case GST_FLOW_EOS:
      return "Eos";
    case GST_FLOW_NOT_LINKED:
      return "NotLinked";
    case GST_FLOW_NOT_NEGOTIATED:
      return "NotNegotiated";
    case GST_FLOW_NOT_SUPPORTED:
      return "NotSupported";
    case GST_FLOW_ERROR:
      return "Error";
    // `decode` asks for a name only when the flow is not GST_FLOW_OK; an OK would land here too.
    default:
      return "CustomError";
  }
}

// Rows of `row_bytes` out of a plane with `stride` bytes a row.
std::vector<std::uint8_t> packed_rows(const std::uint8_t* plane, std::size_t stride, std::size_t row_bytes,
                                      std::size_t rows) {
  std::vector<std::uint8_t> out(row_bytes * rows);
  // Copied row by row because a plane may pad its rows: with a stride of 256 and 192 bytes a row,
  // row 2 is read at offset 512 and written at 384.
  for (std::size_t r = 0; r < rows; ++r)
    std::memcpy(out.data() + r * row_bytes, plane + r * stride, row_bytes);
  return out;
}

}  // namespace

Result<gpu::Nv12Pixels> read_nv12_sample(GstSample* sample) {
  // The buffer and the caps are borrowed from the sample, so neither is released here; the caller
  // has to hold the sample during the call.
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) return fail("decoded sample has no buffer");
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps) return fail("decoded sample has no caps");
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps))
    return fail("invalid decoded video info: Failed to create VideoInfo from caps");
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    return fail("failed to map decoded NV12 frame: Failed to map VideoFrame");
  }
  const std::uint32_t planes = GST_VIDEO_FRAME_N_PLANES(&frame);
  gpu::Nv12Pixels picture;
  picture.width = GST_VIDEO_FRAME_WIDTH(&frame);
  picture.height = GST_VIDEO_FRAME_HEIGHT(&frame);
  // The checks and copies sit in a lambda so that a failed check still reaches the unmap below.
  // The planes are copied out, so the result does not depend on the mapping.
  Result<gpu::Nv12Pixels> result = [&]() -> Result<gpu::Nv12Pixels> {
    if (planes < 1) return fail("no Y plane in decoded frame: Plane index higher than number of planes");
    if (planes < 2) return fail("no UV plane in decoded frame: Plane index higher than number of planes");
    // Chroma is halved both ways, rounded up, and stored as byte pairs: a 5x3 picture has half_w 3
    // and half_h 2, so its chroma is 2 rows of 6 bytes.
    const std::size_t half_w = (picture.width + 1) / 2;
    const std::size_t half_h = (picture.height + 1) / 2;
    picture.luma =
        packed_rows(static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                    std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)), picture.width, picture.height);
    picture.chroma = packed_rows(static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)),
                                 std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1)), half_w * 2, half_h);
    return std::move(picture);
  }();
  gst_video_frame_unmap(&frame);
  return result;
}

Result<GstH264Decoder> GstH264Decoder::create(video::native_window::SharedGpu device,
                                              std::string_view launch) {
  KESTRUNE_TRY(gst_encode_linux::init_gstreamer());
  // The local decoder owns whatever has been built so far, so an early return below runs its
  // destructor.
  GstH264Decoder decoder;
  decoder.pipeline_ =
      KESTRUNE_TRY(gst::parse_launch(std::string(launch), "failed to build gstreamer decode pipeline"));
  GstElement* pipeline = decoder.pipeline_.get();
  if (!GST_IS_PIPELINE(pipeline)) return fail("parsed gstreamer graph was not a Pipeline");
  decoder.src_.reset(gst_bin_get_by_name(GST_BIN(pipeline), "src"));
  if (!decoder.src_) return fail("appsrc element not found in decode pipeline");
  if (!GST_IS_APP_SRC(decoder.src_.get())) return fail("src element was not an AppSrc");
  decoder.sink_.reset(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  if (!decoder.sink_) return fail("appsink element not found in decode pipeline");
  if (!GST_IS_APP_SINK(decoder.sink_.get())) return fail("sink element was not an AppSink");
  decoder.bus_.reset(gst_element_get_bus(pipeline));
  if (!decoder.bus_) return fail("decode pipeline has no bus");
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The failed state change carries no reason of its own; the element that failed may post one
    // on the bus, and 500 ms is the longest wait for it.
    const gst::Owned<GstMessage, gst_message_unref> error(
        gst_bus_timed_pop_filtered(decoder.bus_.get(), 500 * GST_MSECOND, GST_MESSAGE_ERROR));
    const std::string reason = error ? gst_encode_linux::bus_error_detail(error.get()) : "StateChangeError";
    return fail("failed to start gstreamer decode pipeline: " + reason);  // the destructor sets NULL
  }
  // A state change may finish asynchronously, so this waits up to 5 s for it. The result is not
  // looked at: an error posted meanwhile stays on the bus, where the first `decode` finds it.
  gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
  decoder.device_ = std::move(device);
  return decoder;
}

GstH264Decoder::~GstH264Decoder() {
  // Null in a decoder that was moved from. An element must be in the NULL state before its last
  // reference goes, so this comes before the members are released.
  if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

Result<gpu::DecodedFrame> GstH264Decoder::upload_nv12_sample(GstSample* sample) {
  const auto picture = KESTRUNE_TRY(read_nv12_sample(sample));
  if (!device_.device || !device_.queue_lock) return fail("gst decoder has no device");
  // Taken only after the picture has been unpacked, so that the copy out of the sample does not
  // hold up other users of the queue; held until the texture is filled.
  const std::lock_guard lock(*device_.queue_lock);
  auto texture = KESTRUNE_TRY(
      gpu::create_nv12_texture(device_.device, picture.width, picture.height, "gst decoded nv12"));
  KESTRUNE_TRY(gpu::upload(texture, picture));
  return gpu::DecodedFrame{std::move(texture), picture.width, picture.height};
}

Result<std::vector<gpu::DecodedFrame>> GstH264Decoder::decode(std::span<const std::uint8_t> access_unit) {
  // Empties the bus before pushing, so that an error posted since the last call is returned with
  // its detail. Messages of other types are dropped, which keeps them from piling up.
  while (GstMessage* raw = gst_bus_pop(bus_.get())) {
    const gst::Owned<GstMessage, gst_message_unref> message(raw);
    if (GST_MESSAGE_TYPE(raw) == GST_MESSAGE_ERROR) {
      return fail("gstreamer decode pipeline error: " + gst_encode_linux::bus_error_detail(raw));
    }
  }
  // Copies the bytes, so the caller's span need only last for this call.
  GstBuffer* buffer = gst_buffer_new_memdup(access_unit.data(), access_unit.size());
  // The timestamp is a counter in milliseconds (0, 1, 2...), not the time of capture. It must be
  // set before the push, which gives the buffer away.
  GST_BUFFER_PTS(buffer) = next_pts_ * GST_MSECOND;
  ++next_pts_;
  const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(src_.get()), buffer);  // takes the buffer
  if (flow != GST_FLOW_OK) return fail(fmt::format("appsrc push_buffer failed: {}", flow_name(flow)));
  std::vector<gpu::DecodedFrame> frames;
  // A timeout of 0 makes the pull return at once, so the loop ends when the sink has nothing
  // queued, and the result may well be empty.
  while (GstSample* raw = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_.get()), 0)) {
    const gst::Owned<GstSample, gst_sample_unref> sample(raw);
    frames.push_back(KESTRUNE_TRY(upload_nv12_sample(raw)));
  }
  return frames;
}

}  // namespace kestrune::screenshare::gst_decode_linux
