/*
 * Codes H.264 on the CPU while the pictures stay in GPU textures at either end. TestVideoCodec
 * passes instance, adapter and device calls to the real Vulkan component, but rewrites the coding
 * abilities an adapter reports and hands out sessions built on libavcodec. An encoder session
 * reads a texture back, copies it into a frame and returns the packets' bytes; a decoder session
 * takes such bytes and uploads each finished picture as a new texture. LavapipeScope has to be in
 * place before a Vulkan instance is created to decide which driver that instance loads.
 */
#include "support/test_video_codec.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>

#include "screenshare/gpu.hpp"

namespace kestrune::testing {

namespace gpu = screenshare::gpu;

namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// One libx264 context for the life of a stream. Its size is fixed at creation, so a texture given
// to encode() must match it.
class X264Session final : public gpu::EncoderSession {
 public:
  static Result<std::unique_ptr<gpu::EncoderSession>> create(const gpu::EncoderParams& p) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail("libx264 is not available");
    CodecContext ctx(avcodec_alloc_context3(codec));
    ctx->width = int(p.width);
    ctx->height = int(p.height);
    ctx->pix_fmt = AV_PIX_FMT_NV12;
    // One tick is one frame, which is why encode() can count pts up by one. A frame rate of 0 is
    // taken as 1 to avoid a zero denominator.
    ctx->time_base = {1, int(std::max<std::uint32_t>(p.fps, 1))};
    ctx->framerate = {int(std::max<std::uint32_t>(p.fps, 1)), 1};
    ctx->gop_size = int(p.idr_period);
    ctx->max_b_frames = 0;
    ctx->bit_rate = std::int64_t(p.rate_control.average_bitrate);
    ctx->rc_max_rate = std::int64_t(p.rate_control.max_bitrate);
    // The buffer is in bits: 4,000,000 bits per second over 500 ms gives 2,000,000. A length of 0
    // ms counts as 1.
    ctx->rc_buffer_size =
        int(p.rate_control.max_bitrate * std::max<std::uint32_t>(p.rate_control.virtual_buffer_ms, 1) / 1000);
    ctx->thread_count = 1;
    const char* profile = p.profile == gpu::H264Profile::High   ? "high"
                          : p.profile == gpu::H264Profile::Main ? "main"
                                                                : "baseline";
    // These options belong to libx264 itself, so they go to priv_data, and they must be set before
    // the context is opened.
    av_opt_set(ctx->priv_data, "profile", profile, 0);
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    // Makes the I-frame asked for through pict_type an IDR frame, from which a decoder can start
    // afresh.
    av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
    if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0) return fail("libx264 open: " + av_text(r));
    return std::unique_ptr<gpu::EncoderSession>(new X264Session(std::move(ctx)));
  }

  // Returns the bytes of the packets that are ready, joined together; the vector is empty when the
  // encoder has none yet.
  Result<std::vector<std::uint8_t>> encode(const gpu::Nv12Texture& input, bool force_idr) override {
    auto pixels = KESTRUNE_TRY(gpu::read_back(input));
    Frame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_NV12;
    frame->width = ctx_->width;
    frame->height = ctx_->height;
    // Format and size must be set first, as they decide the allocation. Rows may be padded, so
    // linesize can exceed the width and the planes are copied row by row.
    if (int r = av_frame_get_buffer(frame.get(), 0); r < 0) return fail(av_text(r));
    // Chroma is halved rounding up: a 5x3 picture has 3x2 pairs, so each chroma row is 6 bytes.
    const std::uint32_t cw = (pixels.width + 1) / 2, ch = (pixels.height + 1) / 2;
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
      std::memcpy(frame->data[0] + std::size_t(y) * frame->linesize[0],
                  &pixels.luma[std::size_t(y) * pixels.width], pixels.width);
    }
    for (std::uint32_t y = 0; y < ch; ++y) {
      std::memcpy(frame->data[1] + std::size_t(y) * frame->linesize[1],
                  &pixels.chroma[std::size_t(y) * cw * 2], cw * 2);
    }
    frame->pts = next_pts_++;
    // NONE leaves the frame type to the encoder, with gop_size as the longest gap between key
    // frames.
    frame->pict_type = force_idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (int r = avcodec_send_frame(ctx_.get(), frame.get()); r < 0)
      return fail("libx264 send: " + av_text(r));
    std::vector<std::uint8_t> out;
    Packet packet(av_packet_alloc());
    while (avcodec_receive_packet(ctx_.get(), packet.get()) == 0) {
      out.insert(out.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet.get());
    }
    return out;
  }

 private:
  explicit X264Session(CodecContext ctx) : ctx_(std::move(ctx)) {}
  CodecContext ctx_;
  std::int64_t next_pts_ = 0;
};

// The context keeps reference pictures between calls, so access units have to arrive in stream
// order. The device is held because each picture gets its own texture there.
class H264DecodeSession final : public gpu::DecoderSession {
 public:
  static Result<std::unique_ptr<gpu::DecoderSession>> create(std::shared_ptr<gpu::GpuDevice> device) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return fail("no h264 decoder");
    CodecContext ctx(avcodec_alloc_context3(codec));
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0) return fail("h264 open: " + av_text(r));
    return std::unique_ptr<gpu::DecoderSession>(new H264DecodeSession(std::move(device), std::move(ctx)));
  }

  Result<std::vector<gpu::DecodedFrame>> decode(std::span<const std::uint8_t> access_unit) override {
    Packet packet(av_packet_alloc());
    // av_new_packet adds the zeroed padding that the bitstream reader may run into past the end,
    // which the caller's span does not promise.
    if (int r = av_new_packet(packet.get(), int(access_unit.size())); r < 0) return fail(av_text(r));
    std::memcpy(packet->data, access_unit.data(), access_unit.size());
    if (int r = avcodec_send_packet(ctx_.get(), packet.get()); r < 0)
      return fail("h264 decode: " + av_text(r));
    std::vector<gpu::DecodedFrame> out;
    Frame frame(av_frame_alloc());
    // One access unit may yield no picture or several; the loop takes what is ready and stops at
    // the first nonzero code.
    while (avcodec_receive_frame(ctx_.get(), frame.get()) == 0) {
      out.push_back(KESTRUNE_TRY(upload(*frame)));
      av_frame_unref(frame.get());
    }
    return out;
  }

 private:
  H264DecodeSession(std::shared_ptr<gpu::GpuDevice> device, CodecContext ctx)
      : device_(std::move(device)), ctx_(std::move(ctx)) {}

  // The decoder's planar 4:2:0 picture as NV12 planes on the device.
  Result<gpu::DecodedFrame> upload(const AVFrame& f) {
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) {
      return fail(fmt::format("decoded pixel format {} is not 4:2:0", f.format));
    }
    gpu::Nv12Pixels pixels;
    pixels.width = std::uint32_t(f.width);
    pixels.height = std::uint32_t(f.height);
    const std::uint32_t cw = (pixels.width + 1) / 2, ch = (pixels.height + 1) / 2;
    pixels.luma.resize(std::size_t(pixels.width) * pixels.height);
    pixels.chroma.resize(std::size_t(cw) * ch * 2);
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
      std::memcpy(&pixels.luma[std::size_t(y) * pixels.width], f.data[0] + std::size_t(y) * f.linesize[0],
                  pixels.width);
    }
    for (std::uint32_t y = 0; y < ch; ++y) {
      const std::uint8_t* u = f.data[1] + std::size_t(y) * f.linesize[1];
      const std::uint8_t* v = f.data[2] + std::size_t(y) * f.linesize[2];
      for (std::uint32_t x = 0; x < cw; ++x) {
        // NV12 keeps U and V side by side: with cw 3, the sample at x 2, y 1 lands at bytes 10 and
        // 11.
        pixels.chroma[(std::size_t(y) * cw + x) * 2] = u[x];
        pixels.chroma[(std::size_t(y) * cw + x) * 2 + 1] = v[x];
      }
    }
    auto texture =
        KESTRUNE_TRY(gpu::create_nv12_texture(device_, pixels.width, pixels.height, "decoded nv12"));
    KESTRUNE_TRY(gpu::upload(texture, pixels));
    return gpu::DecodedFrame{std::move(texture), pixels.width, pixels.height};
  }

  std::shared_ptr<gpu::GpuDevice> device_;
  CodecContext ctx_;
};

class TestVideoCodec final : public gpu::VideoComponent {
 public:
  Result<std::shared_ptr<gpu::GpuInstance>> create_instance() override { return real_->create_instance(); }

  Result<std::vector<VkPhysicalDevice>> adapters(const gpu::GpuInstance& instance) override {
    return real_->adapters(instance);
  }

  Result<gpu::AdapterInfo> describe(const gpu::GpuInstance& instance, VkPhysicalDevice adapter) override {
    // The rest of the real adapter's description stays; just the coding abilities are replaced.
    // The encoder list is cleared first so that no profile appears twice.
    auto info = KESTRUNE_TRY(real_->describe(instance, adapter));
    info.can_encode = info.can_decode = true;
    info.decode_h264 = true;
    info.encode_h264.clear();
    constexpr std::uint32_t modes =
        std::uint32_t(gpu::RateControlMode::Cbr) | std::uint32_t(gpu::RateControlMode::Vbr);
    for (auto p : {gpu::H264Profile::High, gpu::H264Profile::Main, gpu::H264Profile::Baseline}) {
      info.encode_h264.push_back(
          {p, kTestCodecQualityLevels, modes, {16, 16}, {kTestCodecMaxExtent, kTestCodecMaxExtent}});
    }
    info.max_encode = gpu::Extent{kTestCodecMaxExtent, kTestCodecMaxExtent};
    return info;
  }

  Result<std::shared_ptr<gpu::GpuDevice>> create_device(std::shared_ptr<gpu::GpuInstance> instance,
                                                        const gpu::AdapterInfo& adapter,
                                                        std::optional<VkSurfaceKHR> surface) override {
    return real_->create_device(std::move(instance), adapter, surface);
  }

  Result<std::unique_ptr<gpu::EncoderSession>> create_encoder(std::shared_ptr<gpu::GpuDevice>,
                                                              const gpu::EncoderParams& params) override {
    return X264Session::create(params);
  }

  Result<std::unique_ptr<gpu::DecoderSession>> create_decoder(
      std::shared_ptr<gpu::GpuDevice> device) override {
    return H264DecodeSession::create(std::move(device));
  }

 private:
  std::shared_ptr<gpu::VideoComponent> real_ = gpu::vulkan_video_component();
};

}  // namespace

std::shared_ptr<gpu::VideoComponent> test_video_codec() { return std::make_shared<TestVideoCodec>(); }

// Mesa's rasteriser leaks a few bytes per compiled pipeline. The loader
// unloads the driver with the last instance, which leaves those records
// without a module to name; kept loaded, the driver's own leaks are named
// and set apart from ours.
// GTK, which window tests start to look at the screen, keeps its
// start-up allocations (D-Bus, GLib, fontconfig) until exit.
extern "C" const char* __lsan_default_suppressions() {
  // The leak sanitizer looks this function up by its plain C name and reads one pattern per line.
  return "leak:libvulkan_lvp.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libfontconfig.so\n";
}

LavapipeScope::LavapipeScope() {
  // Copied at once, since setenv may invalidate the pointer. An unset variable leaves old_ without
  // a value, which the destructor tells apart from one set to an empty string.
  if (const char* v = std::getenv("VK_ICD_FILENAMES")) old_ = v;
  ::setenv("VK_ICD_FILENAMES", kIcd, 1);
  // Opened once per process, however many scopes there are, and never closed; a failed load is
  // ignored.
  static void* keep = ::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  (void)keep;
}

// The environment belongs to the whole process, so nested scopes must end in reverse order for the
// first value to come back.
LavapipeScope::~LavapipeScope() {
  if (old_)
    ::setenv("VK_ICD_FILENAMES", old_->c_str(), 1);
  else
    ::unsetenv("VK_ICD_FILENAMES");
}

}  // namespace kestrune::testing
