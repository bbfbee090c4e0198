// Textures on the device, one-off command submissions, CPU uploads and
// read-backs through host-visible staging buffers.

#include <cstring>

#include "screenshare/gpu.hpp"
#include "screenshare/gpu_internal.hpp"
#include "screenshare/gpu_log.hpp"

namespace kestrune::screenshare::gpu {

// ---- Submission -------------------------------------------------------------

Submission::Submission(Submission&& other) noexcept
    : device_(std::move(other.device_)),
      pool_(std::exchange(other.pool_, VK_NULL_HANDLE)),
      fence_(std::exchange(other.fence_, VK_NULL_HANDLE)),
      kept_(std::move(other.kept_)),
      releases_(std::move(other.releases_)) {}

// Work already held here is finished and released before its handles are replaced. The explicit
// release covers a submission that has no fence, for which wait returns early.
Submission& Submission::operator=(Submission&& other) noexcept {
  if (this != &other) {
    (void)wait();
    release();
    device_ = std::move(other.device_);
    pool_ = std::exchange(other.pool_, VK_NULL_HANDLE);
    fence_ = std::exchange(other.fence_, VK_NULL_HANDLE);
    kept_ = std::move(other.kept_);
    releases_ = std::move(other.releases_);
  }
  return *this;
}

Submission::~Submission() {
  (void)wait();
  release();
}

Result<void> Submission::wait() {
  // Having no fence counts as success. This covers a moved-from object, a second wait, and a
  // recording that was dropped before it was submitted.
  if (!device_ || fence_ == VK_NULL_HANDLE) return {};
  VkResult r = vkWaitForFences(device_->handle(), 1, &fence_, VK_TRUE, UINT64_MAX);
  if (r != VK_SUCCESS) return std::unexpected(vk_error("vkWaitForFences", r));
  // The fence must be destroyed and nulled before release, which frees the command pool only when
  // no fence is left.
  vkDestroyFence(device_->handle(), fence_, nullptr);
  fence_ = VK_NULL_HANDLE;
  release();
  return {};
}

void Submission::release() {
  // The callbacks run while the kept objects are still alive, so they may use them. Clearing both
  // lists makes a repeated release do nothing.
  for (auto& f : releases_) f();
  releases_.clear();
  kept_.clear();
  // A remaining fence means the commands have not been confirmed as finished, and a pool must not
  // be destroyed while its command buffer is pending.
  if (device_ && pool_ != VK_NULL_HANDLE && fence_ == VK_NULL_HANDLE) {
    vkDestroyCommandPool(device_->handle(), pool_, nullptr);
    pool_ = VK_NULL_HANDLE;
  }
}

// ---- Recorder -----------------------------------------------------------------

Result<Recorder> Recorder::begin(std::shared_ptr<GpuDevice> device) {
  Recorder rec;
  // The raw handle is read before the shared pointer is moved into pending_ on the next line.
  VkDevice dev = device->handle();
  // From here on pending_ owns whatever gets created. If a later step fails, its destructor finds
  // no fence, skips the wait and destroys the pool.
  rec.pending_.device_ = std::move(device);
  auto pool_info = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  // The family must match the graphics queue that submit uses, since command buffers may only go
  // to queues of their pool's family.
  pool_info.queueFamilyIndex = rec.pending_.device_->graphics().family;
  VK_TRY(vkCreateCommandPool(dev, &pool_info, nullptr, &rec.pending_.pool_));
  auto alloc = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  alloc.commandPool = rec.pending_.pool_;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VK_TRY(vkAllocateCommandBuffers(dev, &alloc, &rec.commands_));
  auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VK_TRY(vkBeginCommandBuffer(rec.commands_, &begin));
  return rec;
}

// Records a deliberately broad barrier: all earlier commands finish and their writes become
// visible before any later command starts. It fits every layout change used here at the cost of
// some parallelism. Only colour images with one mip level and one layer are covered. Passing
// VK_IMAGE_LAYOUT_UNDEFINED as the old layout lets the driver discard the contents.
void image_barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to) {
  auto barrier = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &barrier);
}

void Recorder::transition(GpuTexture& texture, VkImageLayout layout) {
  image_barrier(commands_, texture.image(), texture.layout, layout);
  // The tracked layout changes when the barrier is recorded, not when the GPU runs it. Recordings
  // that touch the same texture must therefore be submitted in the order they were recorded.
  texture.layout = layout;
}

// Callable only on an rvalue, because it gives away pending_ and leaves the recorder spent. The
// returned Submission owns the pool, the fence and everything passed to keep.
Result<Submission> Recorder::submit() && {
  VkDevice dev = pending_.device_->handle();
  VK_TRY(vkEndCommandBuffer(commands_));
  auto fence_info = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VK_TRY(vkCreateFence(dev, &fence_info, nullptr, &pending_.fence_));
  auto submit = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands_;
  VkResult r = vkQueueSubmit(pending_.device_->graphics().queue, 1, &submit, pending_.fence_);
  if (r != VK_SUCCESS) {
    // A fence that was never submitted is never signalled, so leaving it in place would make the
    // destructor of pending_ wait forever. With it nulled, the destructor just frees the pool.
    vkDestroyFence(dev, pending_.fence_, nullptr);
    pending_.fence_ = VK_NULL_HANDLE;
    return std::unexpected(vk_error("vkQueueSubmit", r));
  }
  return std::move(pending_);
}

// ---- Memory and buffers ---------------------------------------------------------

std::optional<std::uint32_t> find_memory_type(VkPhysicalDevice adapter, std::uint32_t type_bits,
                                              VkMemoryPropertyFlags wanted) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(adapter, &props);
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    // Bit i of type_bits says whether type i is allowed, and the first allowed type with all the
    // wanted flags is returned. With type_bits 0b0110, type 0 is skipped and type 1 is tried
    // first. A wanted value of 0 accepts any allowed type.
    if ((type_bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return std::nullopt;
}

// Also cleans up after a create_host_buffer that stopped halfway, so each handle is tested by
// itself. The buffer is destroyed before the memory it is bound to.
HostBuffer::~HostBuffer() {
  if (!device) return;
  if (mapped) vkUnmapMemory(device->handle(), memory);
  if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device->handle(), buffer, nullptr);
  if (memory != VK_NULL_HANDLE) vkFreeMemory(device->handle(), memory, nullptr);
}

Result<std::shared_ptr<HostBuffer>> create_host_buffer(const std::shared_ptr<GpuDevice>& device,
                                                       VkDeviceSize size, VkBufferUsageFlags usage,
                                                       const void* create_next) {
  // The object exists before any Vulkan call, so every early return below frees what was made so
  // far through ~HostBuffer.
  auto buf = std::make_shared<HostBuffer>();
  buf->device = device;
  buf->size = size;
  VkDevice dev = device->handle();
  auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  // Lets a caller chain an extension struct into the buffer creation, as create_bitstream_buffer
  // does with its video profiles.
  info.pNext = create_next;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VK_TRY(vkCreateBuffer(dev, &info, nullptr, &buf->buffer));
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(dev, buf->buffer, &req);
  // Coherent memory is required so that writes and reads through mapped need no explicit flush or
  // invalidate calls.
  auto type = find_memory_type(device->adapter(), req.memoryTypeBits,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!type) return fail("no host-visible memory for a mapped buffer");
  auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  // The driver may ask for more than size because of alignment, so its own figure is allocated.
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  VK_TRY(vkAllocateMemory(dev, &alloc, nullptr, &buf->memory));
  VK_TRY(vkBindBufferMemory(dev, buf->buffer, buf->memory, 0));
  // The buffer stays mapped for its whole life, and the destructor unmaps it.
  VK_TRY(vkMapMemory(dev, buf->memory, 0, VK_WHOLE_SIZE, 0, &buf->mapped));
  return buf;
}

std::uint32_t texel_bytes(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM:
      return 1;
    case VK_FORMAT_R8G8_UNORM:
      return 2;
    // Four bytes fits the RGBA format used here. A format of another size needs its own case,
    // because packed_size relies on this value for staging sizes and length checks.
    default:
      return 4;
  }
}

// ---- Textures -----------------------------------------------------------------------

Result<std::shared_ptr<GpuTexture>> create_texture(std::shared_ptr<GpuDevice> device, std::uint32_t width,
                                                   std::uint32_t height, VkFormat format,
                                                   VkImageUsageFlags usage, std::string label) {
  if (width == 0 || height == 0) return fail(fmt::format("texture {} has an empty size", label));
  VkDevice dev = device->handle();
  GpuTexture::Parts parts;
  parts.format = format;
  parts.width = width;
  parts.height = height;
  parts.usage = usage;
  parts.label = std::move(label);
  auto info = image_2d_info(format, width, height, VK_IMAGE_TILING_OPTIMAL, usage);
  VkImage image = VK_NULL_HANDLE;
  VK_TRY(vkCreateImage(dev, &info, nullptr, &image));
  // Covers the early returns below. On success the handle is exchanged for null at the end, which
  // turns this guard and the memory guard into no-ops.
  Defer destroy_image([&] {
    if (image != VK_NULL_HANDLE) vkDestroyImage(dev, image, nullptr);
  });
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(dev, image, &req);
  auto type = find_memory_type(device->adapter(), req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Device-local memory is a preference only. If no such type is allowed for this image, any
  // allowed type will do.
  if (!type) type = find_memory_type(device->adapter(), req.memoryTypeBits, 0);
  if (!type) return fail("no memory type for a texture");
  auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VK_TRY(vkAllocateMemory(dev, &alloc, nullptr, &memory));
  Defer free_memory([&] {
    if (memory != VK_NULL_HANDLE) vkFreeMemory(dev, memory, nullptr);
  });
  VK_TRY(vkBindImageMemory(dev, image, memory, 0));
  auto view = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // The view is the last step that can return an error, so it needs no guard of its own. After it,
  // ownership passes to parts.
  VK_TRY(vkCreateImageView(dev, &view, nullptr, &parts.view));
  parts.device = std::move(device);
  parts.image = std::exchange(image, VK_NULL_HANDLE);
  parts.memory = std::exchange(memory, VK_NULL_HANDLE);
  return std::make_shared<GpuTexture>(std::move(parts));
}

Result<std::shared_ptr<GpuTexture>> create_rgba_texture(std::shared_ptr<GpuDevice> device,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::string label) {
  // The usage flags let the same texture be drawn into, sampled, uploaded to and read back.
  return create_texture(std::move(device), width, height, VK_FORMAT_R8G8B8A8_UNORM,
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                        std::move(label));
}

Result<Nv12Texture> create_nv12_texture(std::shared_ptr<GpuDevice> device, std::uint32_t width,
                                        std::uint32_t height, std::string label) {
  constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  auto luma = KESTRUNE_TRY(create_texture(device, width, height, VK_FORMAT_R8_UNORM, usage, label + " luma"));
  // Chroma has half the resolution, rounded up so that odd sizes keep their last column and row: a
  // 5x3 picture gets a 3x2 chroma plane. The returned width and height are those of the luma
  // plane.
  auto chroma = KESTRUNE_TRY(create_texture(device, (width + 1) / 2, (height + 1) / 2, VK_FORMAT_R8G8_UNORM,
                                            usage, label + " chroma"));
  return Nv12Texture{std::move(luma), std::move(chroma), width, height};
}

namespace {

std::size_t packed_size(const GpuTexture& texture) {
  // The widening comes first so that the product is computed in size_t and not in 32 bits. A
  // 1920x1080 RGBA texture gives 8,294,400 bytes.
  return std::size_t(texture.width()) * texture.height() * texel_bytes(texture.format());
}

VkBufferImageCopy whole_image(const GpuTexture& texture) {
  // Zeroed row length and image height tell Vulkan that the buffer rows are tightly packed, which
  // matches packed_size.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {texture.width(), texture.height(), 1};
  return region;
}

}  // namespace

Uploader::Uploader(std::shared_ptr<GpuDevice> device) : device_(std::move(device)) {}
Uploader::~Uploader() = default;
Uploader::Uploader(Uploader&&) noexcept = default;
Uploader& Uploader::operator=(Uploader&&) noexcept = default;

Result<void> Uploader::upload(GpuTexture& texture, std::span<const std::uint8_t> pixels) {
  // The length must match exactly. A shorter span would make the memcpy or the GPU copy read past
  // the supplied pixels.
  if (pixels.size() != packed_size(texture)) {
    return fail(fmt::format("upload of {} bytes into {} ({}x{}) needs {}", pixels.size(), texture.label(),
                            texture.width(), texture.height(), packed_size(texture)));
  }
  // The staging buffer is reused and only ever grows, so a run of equally sized uploads allocates
  // once. Overwriting it is possible because each upload waits for its copy before returning.
  if (!staging_ || staging_->size < pixels.size()) {
    staging_ = KESTRUNE_TRY(create_host_buffer(device_, pixels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
  }
  std::memcpy(staging_->mapped, pixels.data(), pixels.size());
  auto rec = KESTRUNE_TRY(Recorder::begin(texture.device()));
  rec.transition(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  auto region = whole_image(texture);
  vkCmdCopyBufferToImage(rec.commands(), staging_->buffer, texture.image(),
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Leaves the texture ready for sampling, so a following draw needs no barrier for it.
  rec.transition(texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  rec.keep(staging_);
  auto submission = KESTRUNE_TRY(std::move(rec).submit());
  return submission.wait();
}

Result<void> Uploader::upload_rgba(GpuTexture& texture, std::span<const std::uint8_t> rgba) {
  // The byte count alone can't catch a wrong format, because texel_bytes gives 4 for every format
  // it doesn't list.
  if (texture.format() != VK_FORMAT_R8G8B8A8_UNORM) return fail("upload_rgba needs an RGBA texture");
  return upload(texture, rgba);
}

// Builds an Uploader for this single call, so a staging buffer is allocated and freed each time.
// For repeated uploads, a long-lived Uploader avoids that.
Result<void> upload(GpuTexture& texture, std::span<const std::uint8_t> pixels) {
  return Uploader(texture.device()).upload(texture, pixels);
}

Result<void> upload_rgba(GpuTexture& texture, std::span<const std::uint8_t> rgba) {
  return Uploader(texture.device()).upload_rgba(texture, rgba);
}

Result<std::vector<std::uint8_t>> read_back(GpuTexture& texture) {
  const std::size_t bytes = packed_size(texture);
  // Declared before the recorder and the submission, so it is destroyed after them, and the
  // submission's destructor waits for the GPU while the buffer still exists.
  auto staging = KESTRUNE_TRY(create_host_buffer(texture.device(), bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
  auto rec = KESTRUNE_TRY(Recorder::begin(texture.device()));
  // The earlier layout is restored after the copy, so callers see no change. An image can't be
  // moved back into the undefined layout, so a texture that was never used ends up ready for
  // sampling instead.
  const VkImageLayout before =
      texture.layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : texture.layout;
  rec.transition(texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  auto region = whole_image(texture);
  vkCmdCopyImageToBuffer(rec.commands(), texture.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         staging->buffer, 1, &region);
  rec.transition(texture, before);
  auto submission = KESTRUNE_TRY(std::move(rec).submit());
  // The mapped bytes are valid only once the copy has finished, so this wait must come before the
  // read below.
  KESTRUNE_TRY(submission.wait());
  const auto* data = static_cast<const std::uint8_t*>(staging->mapped);
  return std::vector<std::uint8_t>(data, data + bytes);
}

Result<Nv12Pixels> read_back(const Nv12Texture& texture) {
  Nv12Pixels out{texture.width, texture.height, {}, {}};
  // Each plane is a separate, blocking read. A 5x3 picture gives 15 luma bytes and 12 chroma
  // bytes, the latter being 3x2 texels of two bytes.
  out.luma = KESTRUNE_TRY(read_back(*texture.luma));
  out.chroma = KESTRUNE_TRY(read_back(*texture.chroma));
  return out;
}

Result<void> upload(const Nv12Texture& texture, const Nv12Pixels& pixels) {
  // The planes are uploaded one after the other, so if the chroma upload fails the new luma is
  // already in place.
  KESTRUNE_TRY(upload(*texture.luma, pixels.luma));
  return upload(*texture.chroma, pixels.chroma);
}

}  // namespace kestrune::screenshare::gpu
