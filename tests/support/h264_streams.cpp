/*
 * Encodes a drawn pattern into H.264 access units and decodes such a stream back, noting the order
 * in which pictures come out. Both directions work alike: send one input, drain what is ready, and
 * at the end send null to flush what the codec still holds. A frame's index travels as its pts
 * through both codecs, which ties output_order to frame_index. The libav objects sit in
 * unique_ptrs, so the early error returns release them.
 */
#include "support/h264_streams.hpp"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace kestrune::testing {
namespace {

struct ContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

std::unexpected<Error> av_failure(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return fail(std::string(what) + ": " + text);
}

// Searches the whole unit, since parameter sets can come before the slice. The three-byte start
// code also matches inside the four-byte one. The low five bits of the next byte are the NAL type:
// 0x65 gives 5, an IDR slice, and 0x41 gives 1. Fewer than four bytes give false.
bool holds_idr(const std::uint8_t* data, int size) {
  for (int i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

// A diagonal gradient that slides one way and a bright square that moves
// the other, so that motion search and B-frames have something to do.
void draw_pattern(AVFrame& frame, int index) {
  for (int y = 0; y < frame.height; ++y) {
    // Rows are reached by linesize, which may be wider than the picture because of padding.
    std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    // Luma stays within 16 to 215, so the square at 235 stands out. At x 10, y 20, index 30 it is
    // 16 + 120 % 200 = 136.
    for (int x = 0; x < frame.width; ++x) row[x] = static_cast<std::uint8_t>(16 + (x + y + 3 * index) % 200);
  }
  // At 320x240 the square is 60 wide; it starts at x 260, moves left 5 a frame and is back at 260
  // on frame 52, while y climbs by 2 and wraps at 180. It stays inside the picture throughout.
  const int box = std::min(frame.width, frame.height) / 4;
  const int bx = (frame.width - box) - (5 * index) % std::max(frame.width - box, 1);
  const int by = (2 * index) % std::max(frame.height - box, 1);
  for (int y = by; y < by + box; ++y) {
    std::uint8_t* row = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
    for (int x = bx; x < bx + box; ++x) row[x] = 235;
  }
  // The chroma planes are half size, rounded up for odd dimensions. They move in opposite
  // directions around 128: 112 to 143 in the first, 113 to 144 in the second.
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < (frame.height + 1) / 2; ++y) {
      std::uint8_t* row = frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
      for (int x = 0; x < (frame.width + 1) / 2; ++x) {
        row[x] = static_cast<std::uint8_t>(128 + (plane == 1 ? 1 : -1) * ((x + index) % 32 - 16));
      }
    }
  }
}

// One frame sent may yield no packet or several, so this reads until the encoder wants more input
// (EAGAIN) or is fully flushed (EOF); both are normal ends. The three vectors grow together: entry
// i of each describes the same unit.
Result<void> take_packets(AVCodecContext& ctx, AVPacket& packet, H264Stream& stream) {
  for (;;) {
    const int rc = avcodec_receive_packet(&ctx, &packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return av_failure("libx264 encode", rc);
    stream.access_units.emplace_back(packet.data, packet.data + packet.size);
    stream.frame_index.push_back(packet.pts);
    stream.idr.push_back(holds_idr(packet.data, packet.size));
    av_packet_unref(&packet);
  }
}

Result<void> take_frames(AVCodecContext& ctx, AVFrame& frame, H264Decoded& decoded) {
  for (;;) {
    const int rc = avcodec_receive_frame(&ctx, &frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return av_failure("h264 decode", rc);
    decoded.output_order.push_back(frame.pts);
    // The size is that of the last picture returned, and stays 0 when there is none.
    decoded.width = frame.width;
    decoded.height = frame.height;
    av_frame_unref(&frame);
  }
}

}  // namespace

Result<H264Stream> encode_h264_stream(const H264StreamOptions& options) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return fail("libavcodec has no libx264 encoder");
  Context ctx(avcodec_alloc_context3(codec));
  if (!ctx) return fail("no encoder context");
  ctx->width = options.width;
  ctx->height = options.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick per frame, so the frame index serves directly as pts.
  ctx->time_base = AVRational{1, 30};
  ctx->framerate = AVRational{30, 1};
  ctx->gop_size = options.key_interval;
  ctx->max_b_frames = options.b_frames;
  ctx->thread_count = 1;  // one frame in, one decision at a time: the same stream every run
  AVDictionary* settings = nullptr;
  av_dict_set(&settings, "preset", "veryfast", 0);
  av_dict_set(&settings, "profile", options.profile.c_str(), 0);
  if (!options.x264_params.empty()) av_dict_set(&settings, "x264-params", options.x264_params.c_str(), 0);
  const int opened = avcodec_open2(ctx.get(), codec, &settings);
  // Opening takes out the entries it used and leaves the others, so the dictionary is freed on
  // success and failure alike.
  av_dict_free(&settings);
  if (opened < 0) return av_failure("libx264 open", opened);

  Frame frame(av_frame_alloc());
  Packet packet(av_packet_alloc());
  if (!frame || !packet) return fail("out of memory");
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = options.width;
  frame->height = options.height;
  if (const int rc = av_frame_get_buffer(frame.get(), 0); rc < 0) return av_failure("frame buffer", rc);

  H264Stream stream;
  for (int i = 0; i < options.frames; ++i) {
    // The encoder may still refer to the buffer of a frame sent earlier; this gives the frame a
    // buffer of its own, so drawing doesn't change a picture still waiting to be encoded.
    if (const int rc = av_frame_make_writable(frame.get()); rc < 0) return av_failure("frame buffer", rc);
    draw_pattern(*frame, i);
    frame->pts = i;
    if (const int rc = avcodec_send_frame(ctx.get(), frame.get()); rc < 0)
      return av_failure("libx264 encode", rc);
    KESTRUNE_TRY(take_packets(*ctx, *packet, stream));
  }
  // Without the flush, the frames held back for lookahead or B-frames would be missing from the
  // end of the stream.
  if (const int rc = avcodec_send_frame(ctx.get(), nullptr); rc < 0) return av_failure("libx264 flush", rc);
  KESTRUNE_TRY(take_packets(*ctx, *packet, stream));
  return stream;
}

Result<H264Decoded> decode_h264_stream(const H264Stream& stream) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return fail("libavcodec has no H.264 decoder");
  Context ctx(avcodec_alloc_context3(codec));
  if (!ctx) return fail("no decoder context");
  ctx->thread_count = 1;
  if (const int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) return av_failure("h264 open", rc);
  Frame frame(av_frame_alloc());
  Packet packet(av_packet_alloc());
  if (!frame || !packet) return fail("out of memory");

  H264Decoded decoded;
  // Units go in by decoding order: with B-frames, frame_index 0, 3, 1, 2 comes out as 0, 1, 2, 3.
  for (std::size_t i = 0; i < stream.access_units.size(); ++i) {
    const auto& unit = stream.access_units[i];
    // Copied into a packet of its own because the decoder may read past the end of the data, and
    // av_new_packet adds the padding for that.
    if (const int rc = av_new_packet(packet.get(), static_cast<int>(unit.size())); rc < 0) {
      return av_failure("packet", rc);
    }
    std::copy(unit.begin(), unit.end(), packet->data);
    packet->pts = stream.frame_index[i];
    const int sent = avcodec_send_packet(ctx.get(), packet.get());
    // The decoder keeps what it needs, and the packet must be empty before the next round
    // allocates into it.
    av_packet_unref(packet.get());
    if (sent < 0) return av_failure("h264 decode", sent);
    KESTRUNE_TRY(take_frames(*ctx, *frame, decoded));
  }
  if (const int rc = avcodec_send_packet(ctx.get(), nullptr); rc < 0) return av_failure("h264 flush", rc);
  KESTRUNE_TRY(take_frames(*ctx, *frame, decoded));
  return decoded;
}

}  // namespace kestrune::testing
