#pragma once
// Everything the share does on the GPU: choosing the adapter and making the
// encode device, the letterboxing RGBA scaler, the RGBA-to-NV12 conversion,
// CPU uploads and read-backs, importing captured dma-buf frames, and the
// H.264 encoder and decoder over the video component (gpu_component.hpp).
//
// Nothing here takes the device lock except H264Decoder::decode: the encode
// thread holds it around its own submissions.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "models/stream.hpp"
#include "screenshare/gpu_component.hpp"
#include "video/gpu_types.hpp"

namespace kestrune::screenshare::gpu {

// ---- Devices ---------------------------------------------------------------

// The share's encode device: shared with the preview window, which submits
// to the same queue under the same lock.
struct EncodeDevice {
  std::shared_ptr<GpuInstance> instance;
  AdapterInfo adapter;
  std::shared_ptr<GpuDevice> device;
  std::shared_ptr<std::mutex> lock;
  std::shared_ptr<VideoComponent> component;  // made them, and codes on them
  [[nodiscard]] const std::string& adapter_name() const { return adapter.name; }
};

// Which of the capable adapters encodes (their names in the instance's
// order, not empty): the first named exactly `preferred`, else the first.
struct AdapterChoice {
  std::size_t index = 0;
  std::string_view reason;         // "your choice" or "automatic"
  bool preferred_missing = false;  // a name was given and none matched
};
[[nodiscard]] AdapterChoice choose_adapter(std::span<const std::string> names,
                                           const std::optional<std::string>& preferred);

// The first adapter of `component` that can both encode and decode H.264,
// preferring the one named `preferred`; logs the choice.
[[nodiscard]] Result<EncodeDevice> init_encode_device(std::shared_ptr<VideoComponent> component,
                                                      const std::optional<std::string>& preferred);

// The device set the preview window is opened with.
[[nodiscard]] SharedGpu shared_gpu(const EncodeDevice& device);

// The viewer's device: the first adapter `component` opens that can present
// to `surface`; logs the chosen GPU, and warns for a CPU adapter.
// VK_NULL_HANDLE asks for no presentation (a window without a surface of
// its own, as the headless test windows have).
[[nodiscard]] Result<SharedGpu> create_device(VideoComponent& component,
                                              std::shared_ptr<GpuInstance> instance, VkSurfaceKHR surface);

// "Discrete", "Integrated", "Virtual", "Cpu" or "Other".
[[nodiscard]] std::string_view device_type_name(VkPhysicalDeviceType type);

// ---- Textures and submissions ------------------------------------------------

// Commands recorded for one submission to the device's graphics queue.
// wait() blocks until the GPU has run them; the destructor waits too, so
// what they used stays alive until then.
class Submission {
 public:
  Submission() = default;
  Submission(Submission&&) noexcept;
  Submission& operator=(Submission&&) noexcept;
  ~Submission();

  [[nodiscard]] Result<void> wait();

  // Kept alive until the GPU has finished.
  void keep(std::shared_ptr<const void> resource) { kept_.push_back(std::move(resource)); }
  void on_done(std::function<void()> release) { releases_.push_back(std::move(release)); }

 private:
  friend class Recorder;
  std::shared_ptr<GpuDevice> device_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<const void>> kept_;
  std::vector<std::function<void()>> releases_;
  void release();
};

// A command buffer being recorded; submit() hands it to the queue.
class Recorder {
 public:
  [[nodiscard]] static Result<Recorder> begin(std::shared_ptr<GpuDevice> device);
  [[nodiscard]] VkCommandBuffer commands() const { return commands_; }
  [[nodiscard]] const std::shared_ptr<GpuDevice>& device() const { return pending_.device_; }
  // Moves `texture` to `layout` (whole image, colour aspect).
  void transition(GpuTexture& texture, VkImageLayout layout);
  void keep(std::shared_ptr<const void> resource) { pending_.keep(std::move(resource)); }
  void on_done(std::function<void()> release) { pending_.on_done(std::move(release)); }
  [[nodiscard]] Result<Submission> submit() &&;

 private:
  Submission pending_;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
};

// A 2D texture of `format`, one mip level and layer, optimal tiling.
[[nodiscard]] Result<std::shared_ptr<GpuTexture>> create_texture(std::shared_ptr<GpuDevice> device,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 VkFormat format, VkImageUsageFlags usage,
                                                                 std::string label);
// An RGBA texture usable by the scaler (source and target), the converter,
// copies and the preview window.
[[nodiscard]] Result<std::shared_ptr<GpuTexture>> create_rgba_texture(std::shared_ptr<GpuDevice> device,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height,
                                                                      std::string label);
// The two planes of an NV12 texture: render targets, copy sources and
// destinations, sampled.
[[nodiscard]] Result<Nv12Texture> create_nv12_texture(std::shared_ptr<GpuDevice> device, std::uint32_t width,
                                                      std::uint32_t height, std::string label);

// Writes tightly packed pixels (rows of width x texel bytes) into textures
// through one staging buffer it keeps (grown when a frame needs more), and
// waits for each copy: the encode thread's CPU frames cost a copy, not an
// allocation.
struct HostBuffer;

class Uploader {
 public:
  explicit Uploader(std::shared_ptr<GpuDevice> device);
  ~Uploader();
  Uploader(Uploader&&) noexcept;
  Uploader& operator=(Uploader&&) noexcept;
  [[nodiscard]] Result<void> upload(GpuTexture& texture, std::span<const std::uint8_t> pixels);
  // A CPU RGBA frame (width x height x 4 bytes) into an RGBA texture.
  [[nodiscard]] Result<void> upload_rgba(GpuTexture& texture, std::span<const std::uint8_t> rgba);

 private:
  std::shared_ptr<GpuDevice> device_;
  std::shared_ptr<HostBuffer> staging_;
};
// One-off uploads through a staging buffer of their own.
[[nodiscard]] Result<void> upload(GpuTexture& texture, std::span<const std::uint8_t> pixels);
[[nodiscard]] Result<void> upload_rgba(GpuTexture& texture, std::span<const std::uint8_t> rgba);
// The texture's pixels, tightly packed rows top to bottom.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_back(GpuTexture& texture);

struct Nv12Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> luma;    // width x height
  std::vector<std::uint8_t> chroma;  // ceil(width/2) x ceil(height/2) pairs of U, V
};
[[nodiscard]] Result<Nv12Pixels> read_back(const Nv12Texture& texture);
[[nodiscard]] Result<void> upload(const Nv12Texture& texture, const Nv12Pixels& pixels);

// ---- Scaler --------------------------------------------------------------------

// Where a source of source_w x source_h lands in a target: aspect kept,
// centred, at least one pixel each way.
struct Viewport {
  float x = 0;
  float y = 0;
  float width = 1;
  float height = 1;
  bool operator==(const Viewport&) const = default;
};
[[nodiscard]] Viewport letterbox(std::uint32_t source_w, std::uint32_t source_h, std::uint32_t target_w,
                                 std::uint32_t target_h);

// Draws an RGBA texture into another, letterboxed with black bars.
class RgbaScaler {
 public:
  // A source made ready for drawing: its view and the scaler's sampler.
  class BindGroup {
   public:
    BindGroup(BindGroup&&) noexcept;
    BindGroup& operator=(BindGroup&&) noexcept;
    ~BindGroup();
    [[nodiscard]] const std::shared_ptr<GpuTexture>& texture() const { return texture_; }

   private:
    friend class RgbaScaler;
    BindGroup() = default;
    std::shared_ptr<GpuDevice> device_;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    std::shared_ptr<GpuTexture> texture_;
  };

  [[nodiscard]] static Result<RgbaScaler> create(std::shared_ptr<GpuDevice> device);
  RgbaScaler(RgbaScaler&&) noexcept;
  RgbaScaler& operator=(RgbaScaler&&) noexcept;
  ~RgbaScaler();

  [[nodiscard]] Result<BindGroup> bind_texture(std::shared_ptr<GpuTexture> source) const;
  // Clears `target` to opaque black and draws the source into it, letterboxed.
  [[nodiscard]] Result<Submission> draw_scaled(const BindGroup& source, std::uint32_t source_w,
                                               std::uint32_t source_h,
                                               const std::shared_ptr<GpuTexture>& target);

 private:
  struct Objects;
  explicit RgbaScaler(std::unique_ptr<Objects> objects);
  std::unique_ptr<Objects> objects_;
};

// ---- NV12 conversion -------------------------------------------------------------

// BT.709 limited range: Y = (0.2126 R + 0.7152 G + 0.0722 B) x 219/255 + 16/255,
// U and V from each 2x2 block's mean colour x 224/255 + 0.5.
class RgbaToNv12 {
 public:
  [[nodiscard]] static Result<RgbaToNv12> create(std::shared_ptr<GpuDevice> device);
  RgbaToNv12(RgbaToNv12&&) noexcept;
  RgbaToNv12& operator=(RgbaToNv12&&) noexcept;
  ~RgbaToNv12();

  // Both planes in one submission; `source` has the size of `target`.
  [[nodiscard]] Result<Submission> convert(const std::shared_ptr<GpuTexture>& source,
                                           const Nv12Texture& target);

 private:
  struct Objects;
  explicit RgbaToNv12(std::unique_ptr<Objects> objects);
  std::unique_ptr<Objects> objects_;
};

// ---- dma-buf import ----------------------------------------------------------------

// One captured dma-buf plane, as the capture reports it.
struct DmaBufPlane {
  int fd = -1;  // the frame's own descriptor; an import takes it over
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t offset = 0;
  VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;  // or B8G8R8A8_UNORM
};

// The Vulkan format a captured dma-buf is imported as: "AB24" and "XB24" as
// 8-bit RGBA, "AR24" and "XR24" as 8-bit BGRA; any other DRM format fails
// with "unsupported dma-buf drm format 0x...".
[[nodiscard]] Result<VkFormat> dma_buf_format(std::uint32_t fourcc);

// What identifies an imported buffer: the file it is (not the descriptor
// number, which PipeWire may reuse for another buffer), its size, where the
// plane lies in it and its format.
struct DmaBufKey {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t offset = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  bool operator==(const DmaBufKey&) const = default;
};
[[nodiscard]] Result<DmaBufKey> dma_buf_key(const DmaBufPlane& plane);

// The row-pitch check and memory-type choice of an import.
[[nodiscard]] Result<void> check_row_pitch(VkDeviceSize driver_pitch, std::uint32_t reported_stride);
[[nodiscard]] std::optional<std::uint32_t> pick_memory_type(std::uint32_t image_types,
                                                            std::uint32_t fd_types);

// A dma-buf plane imported as a linear image that aliases its memory.
class ImportedImage {
 public:
  ImportedImage(std::shared_ptr<GpuDevice> device, VkImage image, VkDeviceMemory memory, std::uint32_t width,
                std::uint32_t height, VkFormat format) noexcept;
  ~ImportedImage();
  ImportedImage(const ImportedImage&) = delete;
  ImportedImage& operator=(const ImportedImage&) = delete;
  [[nodiscard]] VkImage image() const { return image_; }
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] VkFormat format() const { return format_; }
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;

 private:
  std::shared_ptr<GpuDevice> device_;
  VkImage image_;
  VkDeviceMemory memory_;
  std::uint32_t width_, height_;
  VkFormat format_;
};

// Imports `plane` (its descriptor passes to the driver on success and is
// closed on failure). The image is bound at the plane's offset.
[[nodiscard]] Result<std::shared_ptr<ImportedImage>> import_dma_buf(const std::shared_ptr<GpuDevice>& device,
                                                                    base::UniqueFd fd,
                                                                    const DmaBufPlane& plane);

// Copies an imported frame into a texture of its size and format.
[[nodiscard]] Result<Submission> copy_imported(const std::shared_ptr<ImportedImage>& source,
                                               const std::shared_ptr<GpuTexture>& target);

// Imported buffers kept for reuse, at most 8, the oldest going first.
class DmaBufImportCache {
 public:
  using Importer = std::function<Result<std::shared_ptr<ImportedImage>>(base::UniqueFd, const DmaBufPlane&)>;
  static constexpr std::size_t kCapacity = 8;

  explicit DmaBufImportCache(Importer importer);
  // On-device importer.
  explicit DmaBufImportCache(std::shared_ptr<GpuDevice> device);

  // The cached image of the plane's buffer (the descriptor is closed), or a
  // new import of it.
  [[nodiscard]] Result<std::shared_ptr<ImportedImage>> get(base::UniqueFd fd, const DmaBufPlane& plane);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    DmaBufKey key;
    std::shared_ptr<ImportedImage> image;
  };
  Importer importer_;
  std::deque<Entry> entries_;
};

// ---- H.264 -------------------------------------------------------------------------

// The encoder parameters for a share (kbps 0 counts as 1): the best profile
// the adapter offers, rate control by the share's profile, quality level 0,
// ultra-low-latency tuning, an IDR every two seconds.
[[nodiscard]] Result<EncoderParams> encoder_params(std::span<const EncodeProfileCaps> caps,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t fps, std::uint32_t kbps,
                                                   models::StreamProfile profile);
// The retry after a failed set-up: default tuning and variable bitrate.
[[nodiscard]] EncoderParams fallback_params(EncoderParams params, std::uint32_t kbps);

class H264Encoder {
 public:
  // Sets up the component's encoder, retrying once with default tuning and
  // VBR when the first set-up fails.
  [[nodiscard]] static Result<H264Encoder> create(const EncodeDevice& device, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t fps, std::uint32_t kbps,
                                                  models::StreamProfile profile);
  // One Annex B access unit; call with the device lock held.
  [[nodiscard]] Result<std::vector<std::uint8_t>> encode(const Nv12Texture& input, bool force_idr);
  [[nodiscard]] const EncoderParams& params() const { return params_; }

 private:
  H264Encoder(std::shared_ptr<GpuDevice> device, std::unique_ptr<EncoderSession> session,
              EncoderParams params);
  std::shared_ptr<GpuDevice> device_;
  std::unique_ptr<EncoderSession> session_;
  EncoderParams params_;
};

class H264Decoder {
 public:
  // A session of `component`, which made `device`.
  [[nodiscard]] static Result<H264Decoder> create(VideoComponent& component,
                                                  std::shared_ptr<GpuDevice> device,
                                                  std::shared_ptr<std::mutex> queue_lock);
  // The pictures released for display; holds the queue lock throughout.
  [[nodiscard]] Result<std::vector<DecodedFrame>> decode(std::span<const std::uint8_t> access_unit);

 private:
  H264Decoder(std::shared_ptr<GpuDevice> device, std::shared_ptr<std::mutex> lock,
              std::unique_ptr<DecoderSession> session);
  std::shared_ptr<GpuDevice> device_;
  std::shared_ptr<std::mutex> lock_;
  std::unique_ptr<DecoderSession> session_;
};

}  // namespace kestrune::screenshare::gpu
