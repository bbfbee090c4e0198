// Custom notification sounds: any file FFmpeg reads, decoded to mono floats
// at 48 kHz. Packets whose data is bad are skipped; the sound may be at most
// ten seconds long at its own rate.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <fstream>

#include "media/notify_sound.hpp"
#include "media/opus.hpp"
#include "media/resampler.hpp"

namespace kestrune::media::notify_sound {

namespace {

constexpr int kMaxSeconds = 10;

std::string av_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// The extension that hints the format probe.
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".ogg" gives nothing, "ding.tar.ogg"
  // gives "ogg". The name ".." needs its own test because its last dot is at index 1.
  if (dot == std::string::npos || dot == 0 || name == "..") return {};
  return name.substr(dot + 1);
}

// This and the next four structs own one FFmpeg object each, so every early return in decode_file
// frees what was opened. The free functions take the pointer's address and accept null, so a
// struct whose object was never created is fine too.
struct Format {
  AVFormatContext* ctx = nullptr;
  ~Format() { avformat_close_input(&ctx); }
};
struct Codec {
  AVCodecContext* ctx = nullptr;
  ~Codec() { avcodec_free_context(&ctx); }
};
struct Packet {
  AVPacket* p = av_packet_alloc();
  ~Packet() { av_packet_free(&p); }
};
struct Frame {
  AVFrame* f = av_frame_alloc();
  ~Frame() { av_frame_free(&f); }
};
struct Resampler {
  SwrContext* ctx = nullptr;
  ~Resampler() { swr_free(&ctx); }
};

// One decoded block as interleaved floats, mixed down onto `out`.
Result<void> append_block(const AVFrame* frame, Resampler& convert, std::vector<float>& out) {
  const int channels = std::max(frame->ch_layout.nb_channels, 1);
  // Built from the first block and kept for later ones. Input and output rates are equal, so only
  // the sample layout changes here, for example planar 16-bit to interleaved float; the change to
  // 48 kHz waits until the whole sound is decoded.
  if (!convert.ctx) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    AVChannelLayout in_layout{};
    av_channel_layout_copy(&in_layout, &frame->ch_layout);
    int rc = swr_alloc_set_opts2(&convert.ctx, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &in_layout, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                 nullptr);
    av_channel_layout_uninit(&in_layout);
    if (rc < 0 || swr_init(convert.ctx) < 0) return fail("Unsupported audio codec");
  }
  // Room for every channel: 1024 stereo samples need 2048 floats. Interleaved output uses a single
  // plane, so one destination pointer is enough.
  std::vector<float> interleaved(static_cast<std::size_t>(frame->nb_samples) * channels);
  auto* dst = reinterpret_cast<std::uint8_t*>(interleaved.data());
  const int n = swr_convert(convert.ctx, &dst, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                            frame->nb_samples);
  if (n < 0) return fail(av_text(n));
  interleaved.resize(static_cast<std::size_t>(n) * channels);
  mix_down(interleaved, static_cast<unsigned>(channels), out);
  return {};
}

}  // namespace

Result<std::vector<float>> decode_file(const std::filesystem::path& path) {
  {
    // Opened only to report the system's reason, such as a missing file; the FFmpeg failures below
    // share one general text.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return fail(std::strerror(errno));
  }
  Format format;
  const AVInputFormat* hint = nullptr;
  if (const auto ext = extension_of(path); !ext.empty()) hint = av_find_input_format(ext.c_str());
  // The extension may be misleading, so a failed open with the hint is repeated with the format
  // detected from the content. FFmpeg frees the context and nulls the pointer on failure, which
  // lets the second try start afresh.
  if (avformat_open_input(&format.ctx, path.c_str(), hint, nullptr) < 0 &&
      (hint == nullptr || avformat_open_input(&format.ctx, path.c_str(), nullptr, nullptr) < 0))
    return fail("Unsupported or unreadable audio file");
  if (avformat_find_stream_info(format.ctx, nullptr) < 0) return fail("Unsupported or unreadable audio file");
  int track = -1;
  for (unsigned i = 0; i < format.ctx->nb_streams; ++i)
    if (format.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        format.ctx->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  if (track < 0) return fail("The file has no audio track");
  const AVCodecParameters* params = format.ctx->streams[track]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(params->codec_id);
  if (decoder == nullptr) return fail("Unsupported audio codec");
  Codec codec;
  codec.ctx = avcodec_alloc_context3(decoder);
  if (!codec.ctx || avcodec_parameters_to_context(codec.ctx, params) < 0 || avcodec_open2(codec.ctx, decoder, nullptr) < 0)
    return fail("Unsupported audio codec");
  int rate = params->sample_rate > 0 ? params->sample_rate : 0;
  std::vector<float> out;
  Packet packet;
  Frame frame;
  Resampler convert;
  // Drains the decoder after each packet, since one packet may yield several frames or none.
  // EAGAIN (needs more input) and EOF (fully flushed) both end the round normally.
  const auto take_frames = [&]() -> Result<void> {
    for (;;) {
      const int rc = avcodec_receive_frame(codec.ctx, frame.f);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc == AVERROR_INVALIDDATA) continue;  // a bad block is skipped
      if (rc < 0) return fail(av_text(rc));
      rate = frame.f->sample_rate;
      auto appended = append_block(frame.f, convert, out);
      av_frame_unref(frame.f);
      if (!appended) return appended;
      // Checked per block, so a long file is refused early instead of being decoded whole. At
      // 44100 Hz the limit is 441000 mono samples; exactly that many still pass.
      if (rate != 0 && out.size() > static_cast<std::size_t>(rate) * kMaxSeconds)
        return fail(fmt::format("Sound is too long (max {} seconds)", kMaxSeconds));
    }
  };
  for (;;) {
    const int rc = av_read_frame(format.ctx, packet.p);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(av_text(rc));
    if (packet.p->stream_index != track) {
      av_packet_unref(packet.p);
      continue;
    }
    const int sent = avcodec_send_packet(codec.ctx, packet.p);
    // The decoder holds its own reference to the data it needs, so the packet is released before
    // any of the exits below.
    av_packet_unref(packet.p);
    if (sent == AVERROR_INVALIDDATA) continue;  // bad packet data: skipped
    if (sent < 0 && sent != AVERROR(EAGAIN)) return fail(av_text(sent));
    if (auto r = take_frames(); !r) return std::unexpected(r.error());
  }
  // A null packet switches the decoder to flushing; without it, frames it still holds back would
  // be lost from the end of the sound.
  avcodec_send_packet(codec.ctx, nullptr);
  if (auto r = take_frames(); !r) return std::unexpected(r.error());
  if (rate == static_cast<int>(kRate)) return out;
  // Must come before the divisions by the rate below.
  if (rate == 0) return fail("Unknown sample rate");
  std::vector<float> resampled;
  // Multiplied before dividing to keep the integer result exact: 441000 samples at 44100 Hz
  // reserve 480000.
  resampled.reserve(out.size() * kRate / static_cast<std::size_t>(rate));
  LinearResampler r(static_cast<double>(rate) / kRate);
  r.process(out, resampled);
  return resampled;
}

}  // namespace kestrune::media::notify_sound
