// The encode thread's GPU half on the Vulkan Video encode device: frames
// uploaded or imported, scaled into the output size, converted to NV12 and
// encoded; the preview drawn from the output. Every submission holds the
// device lock, which the preview window shares.
#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "base/log.hpp"
#include "rt/owned_thread.hpp"
#include "screenshare/gpu.hpp"
#include "screenshare/send_encode.hpp"
#include "screenshare/send_encode_gpu.hpp"
#include "video/native_window.hpp"

namespace kestrune::screenshare::send {

namespace {

const base::log::Logger preview_logger("screenshare");

using gpu::GpuTexture;
using gpu::RgbaScaler;
namespace native_window = video::native_window;

// Closes the preview window when the encode thread lets go of it, whatever the reason.
class PreviewWindowGuard {
 public:
  explicit PreviewWindowGuard(native_window::WindowHandle handle) : handle_(std::move(handle)) {}
  PreviewWindowGuard(PreviewWindowGuard&&) noexcept = default;
  PreviewWindowGuard& operator=(PreviewWindowGuard&&) noexcept = default;
  // A handle without a proxy is left alone; the defaulted moves rely on this, since the moved-from
  // guard is destroyed too.
  ~PreviewWindowGuard() {
    if (handle_.proxy) handle_.close();
  }
  [[nodiscard]] const native_window::WindowHandle& handle() const { return handle_; }

 private:
  native_window::WindowHandle handle_;
};

// The preview: its window (none when no window can be opened) and the flag
// its toggle thread flips.
struct Preview {
  // Shared because the toggle thread keeps its own reference and may still use the flag after this
  // struct is gone.
  std::shared_ptr<std::atomic<bool>> hidden = std::make_shared<std::atomic<bool>>(false);
  std::optional<PreviewWindowGuard> window;
};

// A window that can't be opened yields a Preview without one and the share continues; only a
// toggle thread that can't be started is an error.
Result<Preview> open_preview(const gpu::EncodeDevice& device, std::uint32_t width, std::uint32_t height) {
  Preview preview;
  auto opened = native_window::open_window(
      "Kestrune — you are sharing", width, height, native_window::frame_source::Empty{},
      native_window::gpu_source::Shared{gpu::shared_gpu(device)}, std::nullopt, std::nullopt);
  if (!opened) {
    // The share goes on without its preview.
    preview_logger.warn("screenshare: preview window unavailable: {}", opened.error().message());
    return preview;
  }
  // The guard takes the handle before the thread is spawned, so the failure return below closes
  // the window again.
  preview.window.emplace(std::move(opened->handle));
  // It ends with the preview window: its presses' queue closes then.
  if (!rt::spawn_owned("screenshare-preview-toggle",
                       [presses = std::move(opened->presses), hidden = preview.hidden]() mutable {
                         run_preview_toggle(std::move(presses), std::move(hidden));
                       })) {
    return fail("failed to spawn screenshare-preview-toggle thread");
  }
  return preview;
}

// The four zero-copy formats as the scaler samples them.
Result<VkFormat> dma_buf_format(std::uint32_t fourcc) {
  // DRM names list the channels from the high bits down in a little-endian word, so AB24 lies in
  // memory as R, G, B, A. The X variants have the same layout with an unused fourth byte.
  if (fourcc == capture::fourcc('A', 'B', '2', '4') || fourcc == capture::fourcc('X', 'B', '2', '4')) {
    return VK_FORMAT_R8G8B8A8_UNORM;
  }
  if (fourcc == capture::fourcc('A', 'R', '2', '4') || fourcc == capture::fourcc('X', 'R', '2', '4')) {
    return VK_FORMAT_B8G8R8A8_UNORM;
  }
  return fail(fmt::format("unsupported dma-buf drm format {:#x}", fourcc));
}

// A texture the scaler draws from, re-made when the frames change size or format.
struct ScaleSource {
  std::shared_ptr<GpuTexture> texture;
  std::optional<RgbaScaler::BindGroup> bind;
  // False while there is no texture yet, so the first frame creates one.
  [[nodiscard]] bool fits(std::uint32_t w, std::uint32_t h, VkFormat format) const {
    return texture && texture->width() == w && texture->height() == h && texture->format() == format;
  }
};

// Carries one frame at a time through textures made up front: load fills a scale source and points
// current_ at it, scale_and_convert draws that into output_ and converts it to nv12_, and encode
// reads nv12_. The preview calls work from output_ and preview_, so they show the last scaled
// frame. Each step uses what the one before left behind, so the order matters. Methods that touch
// the GPU take the device lock themselves, so a caller must not already hold it.
class VulkanEncodeGpu final : public EncodeGpu {
 public:
  VulkanEncodeGpu(gpu::EncodeDevice device, RgbaScaler scaler, gpu::RgbaToNv12 converter,
                  std::shared_ptr<GpuTexture> output, gpu::Nv12Texture nv12, gpu::H264Encoder encoder,
                  std::shared_ptr<GpuTexture> preview, RgbaScaler::BindGroup output_bind, Preview window)
      : device_(std::move(device)),
        scaler_(std::move(scaler)),
        converter_(std::move(converter)),
        output_(std::move(output)),
        nv12_(std::move(nv12)),
        encoder_(std::move(encoder)),
        preview_(std::move(preview)),
        output_bind_(std::move(output_bind)),
        window_(std::move(window)),
        uploader_(device_.device) {}

  const std::string& adapter_name() const override { return device_.adapter_name(); }

  Result<void> load(capture::Frame& frame) override {
    const std::lock_guard lock(*device_.lock);
    // A frame that has no RGBA pixels must hold a dma-buf.
    if (auto* rgba = frame.rgba()) return load_rgba(*rgba);
    return load_dma_buf(*frame.dma_buf());
  }

  Result<void> scale_and_convert(StageTimes& times) override {
    const std::lock_guard lock(*device_.lock);
    const auto t0 = EncodeClock::now();
    // Reads through current_ and its bind group, so a successful load has to come first.
    auto scaled = KESTRUNE_TRY(scaler_.draw_scaled(*current_->bind, current_->texture->width(),
                                                   current_->texture->height(), output_));
    const auto t1 = EncodeClock::now();
    auto converted = KESTRUNE_TRY(converter_.convert(output_, nv12_));
    const auto t2 = EncodeClock::now();
    // Both passes are submitted before either is waited for, so the CPU records the conversion
    // while the scaling may still run. After both waits nv12_ is complete for encode. The stage
    // times are added only when everything succeeded, and gpu_wait counts just the time left after
    // the second submission.
    KESTRUNE_TRY(scaled.wait());
    KESTRUNE_TRY(converted.wait());
    times.render_submit += t1 - t0;
    times.convert_submit += t2 - t1;
    times.gpu_wait += EncodeClock::now() - t2;
    return {};
  }

  Result<std::vector<std::uint8_t>> encode(bool force_idr) override {
    const std::lock_guard lock(*device_.lock);
    return encoder_.encode(nv12_, force_idr);
  }

  // The toggle thread writes this flag, so it is atomic and needs no device lock.
  bool preview_hidden() const override { return window_.hidden->load(); }

  Result<void> draw_preview() override {
    const std::lock_guard lock(*device_.lock);
    // Scales the finished output, not the source frame, so the preview shows the picture that gets
    // encoded, at its own smaller or equal-purpose texture size.
    auto drawn =
        KESTRUNE_TRY(scaler_.draw_scaled(output_bind_, output_->width(), output_->height(), preview_));
    return drawn.wait();
  }

  // Hands the window the preview_ texture itself, so draw_preview should have filled it first.
  // Without a window this does nothing.
  void show_preview(bool visible) override {
    if (!window_.window) return;
    if (visible) {
      window_.window->handle().set_frame(native_window::frame_source::Rgba{preview_});
    } else {
      window_.window->handle().set_frame(native_window::frame_source::Empty{});
    }
  }

  Result<std::vector<std::uint8_t>> read_preview() override {
    const std::lock_guard lock(*device_.lock);
    return gpu::read_back(*preview_);
  }

 private:
  Result<void> load_rgba(capture::Frame::Rgba& frame) {
    if (!source_.fits(frame.width, frame.height, VK_FORMAT_R8G8B8A8_UNORM)) {
      // The bind group refers to the old texture, so it is dropped before that texture is
      // replaced.
      source_.bind.reset();
      source_.texture = KESTRUNE_TRY(
          gpu::create_rgba_texture(device_.device, frame.width, frame.height, "screenshare scale source"));
      source_.bind.emplace(KESTRUNE_TRY(scaler_.bind_texture(source_.texture)));
    }
    KESTRUNE_TRY(uploader_.upload_rgba(*source_.texture, frame.data));
    current_ = &source_;
    return {};
  }

  Result<void> load_dma_buf(capture::Frame::DmaBuf& frame) {
    const VkFormat format = KESTRUNE_TRY(dma_buf_format(frame.fourcc));
    // Made on the first dma-buf frame, so a share that only uploads CPU frames never creates the
    // import cache.
    if (!imports_) imports_.emplace(device_.device);
    // The plane takes the bare descriptor number while frame.fd still owns it; ownership moves
    // into the cache in the next call, so this has to be filled in first.
    const gpu::DmaBufPlane plane{.fd = frame.fd.get(),
                                 .width = frame.width,
                                 .height = frame.height,
                                 .stride = frame.stride,
                                 .offset = frame.offset,
                                 .format = format};
    auto image = KESTRUNE_TRY(imports_->get(std::move(frame.fd), plane));
    // The stage depends on the format as well as the size: going from AB24 to AR24 at the same
    // size makes a new one, going from AB24 to XB24 keeps it.
    if (!stage_.fits(frame.width, frame.height, format)) {
      stage_.bind.reset();
      stage_.texture = KESTRUNE_TRY(gpu::create_texture(
          device_.device, frame.width, frame.height, format,
          VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, "screenshare external-frame stage"));
      stage_.bind.emplace(KESTRUNE_TRY(scaler_.bind_texture(stage_.texture)));
    }
    auto copied = KESTRUNE_TRY(gpu::copy_imported(image, stage_.texture));
    // Waiting here means the copy is done before load returns, so later steps read only the stage
    // and no longer need the captured buffer.
    KESTRUNE_TRY(copied.wait());
    current_ = &stage_;
    return {};
  }

  // Released in reverse: the preview flag and window, the encoder, the
  // converter, the scaler, the device.
  gpu::EncodeDevice device_;
  RgbaScaler scaler_;
  gpu::RgbaToNv12 converter_;
  std::shared_ptr<GpuTexture> output_;
  gpu::Nv12Texture nv12_;
  std::optional<gpu::DmaBufImportCache> imports_;
  ScaleSource source_;
  ScaleSource stage_;
  // Points at source_ or stage_ inside this same object, so the object must stay where it was
  // built; it is made on the heap and handed out by pointer.
  const ScaleSource* current_ = nullptr;
  gpu::H264Encoder encoder_;
  std::shared_ptr<GpuTexture> preview_;
  RgbaScaler::BindGroup output_bind_;
  Preview window_;
  // Declared last, so it is built from device_ once that member has taken over the constructor's
  // argument.
  gpu::Uploader uploader_;  // CPU frames through one kept staging buffer
};

}  // namespace

// Builds all that lasts for the whole share: the textures have the encoded size from the setup,
// and the preview has the size fit_dims derives from it. Any failing step ends the opening with
// its error, except a missing preview window.
Result<std::unique_ptr<EncodeGpu>> open_encode_gpu(std::shared_ptr<gpu::VideoComponent> video,
                                                   const EncodeSetup& setup) {
  auto device = KESTRUNE_TRY(gpu::init_encode_device(std::move(video), setup.encoder_gpu));
  // Declared after the device and before the resources, so when a creation step fails, those
  // already made are released while the lock is still held.
  std::unique_lock lock(*device.lock);
  auto scaler = KESTRUNE_TRY(RgbaScaler::create(device.device));
  auto converter = KESTRUNE_TRY(gpu::RgbaToNv12::create(device.device));
  auto output = KESTRUNE_TRY(
      gpu::create_rgba_texture(device.device, setup.width, setup.height, "screenshare rgba upload"));
  auto nv12 = KESTRUNE_TRY(
      gpu::create_nv12_texture(device.device, setup.width, setup.height, "screenshare nv12 encoder input"));
  auto encoder = KESTRUNE_TRY(gpu::H264Encoder::create(device, setup.width, setup.height, setup.fps,
                                                       setup.bitrate_kbps, setup.profile));
  const auto [pw, ph] = fit_dims(setup.width, setup.height);
  auto preview = KESTRUNE_TRY(gpu::create_rgba_texture(device.device, pw, ph, "screenshare preview"));
  // The output texture is never replaced, so this one bind group serves every preview draw.
  auto output_bind = KESTRUNE_TRY(scaler.bind_texture(output));
  lock.unlock();  // the window may draw from the device as soon as it opens
  auto window = KESTRUNE_TRY(open_preview(device, pw, ph));
  return std::make_unique<VulkanEncodeGpu>(std::move(device), std::move(scaler), std::move(converter),
                                           std::move(output), std::move(nv12), std::move(encoder),
                                           std::move(preview), std::move(output_bind), std::move(window));
}

}  // namespace kestrune::screenshare::send
