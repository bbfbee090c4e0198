// Custom notification sounds: any file FFmpeg reads, decoded to mono floats
// at 48 kHz. Packets whose data is bad are skipped; the sound may be at most
// ten seconds long at its own rate.
//
// FFmpeg is loaded on the first decode rather than linked: with the fifty
// libraries it depends on it would add about 10 MB to every run, and most
// runs never decode a custom sound.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <cstring>
#include <fstream>

#include "media/notify_sound.hpp"
#include "media/opus.hpp"
#include "media/resampler.hpp"

namespace kestrune::media::notify_sound {

namespace {

// Turns a sound file into one vector of mono samples at kRate. decode_file gets the FFmpeg
// function table from av(), opens the file, picks its first usable audio track, then alternates
// between feeding packets to the decoder and draining frames from it. append_block converts each
// decoded frame to interleaved floats and mixes it onto the output, still at the file's own rate.
// The change of rate comes last, in one pass over the whole sound.
constexpr int kMaxSeconds = 10;

// The FFmpeg functions the decoder calls, by library.
// clang-format off
#define KESTRUNE_AV_FUNCTIONS(X)                                                                                   \
  X(avutil, av_strerror)                                                                                           \
  X(avutil, av_channel_layout_default) X(avutil, av_channel_layout_copy) X(avutil, av_channel_layout_uninit)        \
  X(avutil, av_frame_alloc) X(avutil, av_frame_free) X(avutil, av_frame_unref)                                     \
  X(swresample, swr_alloc_set_opts2) X(swresample, swr_init) X(swresample, swr_convert) X(swresample, swr_free)    \
  X(avcodec, av_packet_alloc) X(avcodec, av_packet_free) X(avcodec, av_packet_unref)                               \
  X(avcodec, avcodec_find_decoder) X(avcodec, avcodec_alloc_context3) X(avcodec, avcodec_parameters_to_context)    \
  X(avcodec, avcodec_open2) X(avcodec, avcodec_send_packet) X(avcodec, avcodec_receive_frame)                      \
  X(avcodec, avcodec_free_context)                                                                                 \
  X(avformat, av_find_input_format) X(avformat, avformat_open_input) X(avformat, avformat_find_stream_info)        \
  X(avformat, av_read_frame) X(avformat, avformat_close_input)
// clang-format on

struct Av {
// decltype takes the pointer type from the FFmpeg header without calling or linking the function,
// so the signatures follow the headers compiled against.
#define KESTRUNE_AV_MEMBER(lib, name) decltype(&::name) name = nullptr;
  KESTRUNE_AV_FUNCTIONS(KESTRUNE_AV_MEMBER)
#undef KESTRUNE_AV_MEMBER
};

// The libraries of the major versions the decoder was compiled against.
#define KESTRUNE_AV_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)

// Loads the libraries once; they stay loaded. The error names what is missing.
const Result<Av>& av() {
  // The static runs this once, even when several threads call at the same time. A failure is kept
  // too: later calls return the same error without another attempt.
  static const Result<Av> loaded = []() -> Result<Av> {
    struct Library {
      const char* soname;
      void* handle;
    };
    // The major version is part of the name because this code reads fields of FFmpeg structs
    // directly, and their layout may change between major versions. Major 59 would give
    // "libavutil.so.59".
    Library avutil{KESTRUNE_AV_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), nullptr};
    Library swresample{KESTRUNE_AV_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), nullptr};
    Library avcodec{KESTRUNE_AV_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), nullptr};
    Library avformat{KESTRUNE_AV_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), nullptr};
    for (Library* lib : {&avutil, &swresample, &avcodec, &avformat}) {
      // RTLD_NOW reports an unresolved function here instead of at some later call. RTLD_LOCAL
      // keeps the symbols out of the global scope, so the lookups below go through the handle.
      lib->handle = ::dlopen(lib->soname, RTLD_NOW | RTLD_LOCAL);
      if (!lib->handle) return fail(fmt::format("FFmpeg could not be loaded: {}", ::dlerror()));
    }
    Av av;
// The first column of the function list must equal the local variable names above: X(avutil,
// av_strerror) reads avutil.handle and fills av.av_strerror. One absent function fails the load,
// so a returned table has no null pointer.
#define KESTRUNE_AV_LOOKUP(lib, name)                                        \
  av.name = reinterpret_cast<decltype(av.name)>(::dlsym(lib.handle, #name)); \
  if (!av.name) return fail(fmt::format("FFmpeg could not be loaded: {} lacks {}", lib.soname, #name));
    KESTRUNE_AV_FUNCTIONS(KESTRUNE_AV_LOOKUP)
#undef KESTRUNE_AV_LOOKUP
    return av;
  }();
  return loaded;
}

#undef KESTRUNE_AV_SONAME
#undef KESTRUNE_AV_FUNCTIONS

std::string av_text(const Av& av, int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av.av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// The extension that hints the format probe.
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, and ".." needs its own test because its last dot is not at
  // 0. "ding.ogg" gives "ogg"; ".ogg" and "ding" give nothing.
  if (dot == std::string::npos || dot == 0 || name == "..") return {};
  return name.substr(dot + 1);
}

// Owner structs like this one free their FFmpeg object on every return path. The free functions
// accept a pointer that is still null, so a return before ctx is set needs no special case.
struct Format {
  const Av& av;
  AVFormatContext* ctx = nullptr;
  ~Format() { av.avformat_close_input(&ctx); }
};
struct Codec {
  const Av& av;
  AVCodecContext* ctx = nullptr;
  ~Codec() { av.avcodec_free_context(&ctx); }
};
struct Packet {
  const Av& av;
  AVPacket* p = av.av_packet_alloc();
  ~Packet() { av.av_packet_free(&p); }
};
struct Frame {
  const Av& av;
  AVFrame* f = av.av_frame_alloc();
  ~Frame() { av.av_frame_free(&f); }
};
struct Resampler {
  const Av& av;
  SwrContext* ctx = nullptr;
  ~Resampler() { av.swr_free(&ctx); }
};

// One decoded block as interleaved floats, mixed down onto `out`.
Result<void> append_block(const Av& av, const AVFrame* frame, Resampler& convert, std::vector<float>& out) {
  const int channels = std::max(frame->ch_layout.nb_channels, 1);
  // Set up on the first block, when a decoded frame gives the real layout, sample format and rate.
  // Both sides get the same rate: this step changes format only and leaves the rate to
  // LinearResampler.
  if (!convert.ctx) {
    AVChannelLayout layout;
    av.av_channel_layout_default(&layout, channels);
    AVChannelLayout in_layout{};
    av.av_channel_layout_copy(&in_layout, &frame->ch_layout);
    int rc =
        av.swr_alloc_set_opts2(&convert.ctx, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &in_layout,
                               static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    // The copied layout can own memory, so it is released before the check below, on success and
    // failure alike.
    av.av_channel_layout_uninit(&in_layout);
    if (rc < 0 || av.swr_init(convert.ctx) < 0) return fail("Unsupported audio codec");
  }
  std::vector<float> interleaved(static_cast<std::size_t>(frame->nb_samples) * channels);
  auto* dst = reinterpret_cast<std::uint8_t*>(interleaved.data());
  const int n = av.swr_convert(convert.ctx, &dst, frame->nb_samples,
                               const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  if (n < 0) return fail(av_text(av, n));
  // swr_convert returns samples per channel and may give fewer than asked for; the unused tail
  // must not reach the mix as silence.
  interleaved.resize(static_cast<std::size_t>(n) * channels);
  mix_down(interleaved, static_cast<unsigned>(channels), out);
  return {};
}

}  // namespace

Result<std::vector<float>> decode_file(const std::filesystem::path& path) {
  {
    // Opening the file first gives the system's own reason, such as a missing file, and spares
    // loading FFmpeg for it.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return fail(Error::system(errno));
  }
  const auto& loaded = av();
  if (!loaded) return std::unexpected(loaded.error());
  const Av& av = *loaded;
  Format format{av};
  const AVInputFormat* hint = nullptr;
  // The extension is looked up as a format name; an unknown one leaves the hint null and FFmpeg
  // probes the content. If a hinted open fails, as with a misnamed file, the open is tried again
  // without the hint.
  if (const auto ext = extension_of(path); !ext.empty()) hint = av.av_find_input_format(ext.c_str());
  if (av.avformat_open_input(&format.ctx, path.c_str(), hint, nullptr) < 0 &&
      (hint == nullptr || av.avformat_open_input(&format.ctx, path.c_str(), nullptr, nullptr) < 0))
    return fail("Unsupported or unreadable audio file");
  if (av.avformat_find_stream_info(format.ctx, nullptr) < 0)
    return fail("Unsupported or unreadable audio file");
  int track = -1;
  for (unsigned i = 0; i < format.ctx->nb_streams; ++i)
    if (format.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        format.ctx->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  if (track < 0) return fail("The file has no audio track");
  const AVCodecParameters* params = format.ctx->streams[track]->codecpar;
  const AVCodec* decoder = av.avcodec_find_decoder(params->codec_id);
  if (decoder == nullptr) return fail("Unsupported audio codec");
  Codec codec{av};
  codec.ctx = av.avcodec_alloc_context3(decoder);
  if (!codec.ctx || av.avcodec_parameters_to_context(codec.ctx, params) < 0 ||
      av.avcodec_open2(codec.ctx, decoder, nullptr) < 0)
    return fail("Unsupported audio codec");
  int rate = params->sample_rate > 0 ? params->sample_rate : 0;
  std::vector<float> out;
  Packet packet{av};
  Frame frame{av};
  Resampler convert{av};
  // Drains the decoder until it wants more input or has ended, since one packet can yield no frame
  // or several.
  const auto take_frames = [&]() -> Result<void> {
    for (;;) {
      const int rc = av.avcodec_receive_frame(codec.ctx, frame.f);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc == AVERROR_INVALIDDATA) continue;  // a bad block is skipped
      if (rc < 0) return fail(av_text(av, rc));
      rate = frame.f->sample_rate;
      auto appended = append_block(av, frame.f, convert, out);
      av.av_frame_unref(frame.f);
      KESTRUNE_TRY(std::move(appended));
      // `out` is mono, so its size counts samples at the file's rate: at 44100 Hz the limit is
      // 441000, and exactly ten seconds passes. Checking after each block stops a long file early.
      // An unknown rate would make the limit zero, hence the first test.
      if (rate != 0 && out.size() > static_cast<std::size_t>(rate) * kMaxSeconds)
        return fail(fmt::format("Sound is too long (max {} seconds)", kMaxSeconds));
    }
  };
  for (;;) {
    const int rc = av.av_read_frame(format.ctx, packet.p);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(av_text(av, rc));
    if (packet.p->stream_index != track) {
      av.av_packet_unref(packet.p);
      continue;
    }
    const int sent = av.avcodec_send_packet(codec.ctx, packet.p);
    // The decoder keeps its own reference to the data, so ours is dropped before the result is
    // looked at and no branch below leaks it.
    av.av_packet_unref(packet.p);
    if (sent == AVERROR_INVALIDDATA) continue;  // bad packet data: skipped
    if (sent < 0 && sent != AVERROR(EAGAIN)) return fail(av_text(av, sent));
    KESTRUNE_TRY(take_frames());
  }
  // A null packet starts the drain: the decoder gives out frames it still holds, without which the
  // end of the sound could be lost.
  av.avcodec_send_packet(codec.ctx, nullptr);
  KESTRUNE_TRY(take_frames());
  if (rate == static_cast<int>(kRate)) return out;
  if (rate == 0) return fail("Unknown sample rate");
  std::vector<float> resampled;
  // Multiplying first keeps the integer division accurate: 441000 samples at 44100 Hz reserve
  // 480000. The matching resampler step is 44100 / 48000 = 0.91875 input samples per output
  // sample.
  resampled.reserve(out.size() * kRate / static_cast<std::size_t>(rate));
  LinearResampler r(static_cast<double>(rate) / kRate);
  r.process(out, resampled);
  return resampled;
}

}  // namespace kestrune::media::notify_sound
