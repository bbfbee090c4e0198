// Captured dma-buf planes imported as linear images aliasing their memory,
// the copy into a sampled texture, and the cache of imports.

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "screenshare/gpu.hpp"
#include "screenshare/gpu_internal.hpp"

namespace kestrune::screenshare::gpu {

// Makes captured dma-buf planes readable by the GPU without going through the CPU, and copies them
// into textures that shaders can sample. Each plane is turned into a key from the buffer's
// identity and its geometry; the cache looks that key up and imports the plane only when it is
// new. An import creates a linear image, checks that the driver's layout agrees with the reported
// one and binds the image to the buffer's own memory. The copy then runs on the GPU, with source
// and target kept alive by the recorder.
Result<VkFormat> dma_buf_format(std::uint32_t fourcc) {
  // The first character lands in the lowest byte: 'A','B','2','4' are 0x41, 0x42, 0x32, 0x34 and
  // give 0x34324241. The casts through uint8_t keep a negative char from spreading its sign into
  // the higher bytes.
  auto code = [](char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
  };
  // DRM names channels from the high bits of a little-endian word down, so AB24 has red in its
  // first byte in memory, which is Vulkan's R8G8B8A8. The X forms have the same byte layout, with
  // an unused fourth byte.
  if (fourcc == code('A', 'B', '2', '4') || fourcc == code('X', 'B', '2', '4'))
    return VK_FORMAT_R8G8B8A8_UNORM;
  if (fourcc == code('A', 'R', '2', '4') || fourcc == code('X', 'R', '2', '4'))
    return VK_FORMAT_B8G8R8A8_UNORM;
  return fail(fmt::format("unsupported dma-buf drm format {:#x}", fourcc));
}

// The descriptor number is left out of the key, because one buffer can arrive under different
// numbers and a closed number is reused. Device and inode identify the buffer; the geometry
// separates different views of it.
Result<DmaBufKey> dma_buf_key(const DmaBufPlane& plane) {
  struct stat st {};
  if (fstat(plane.fd, &st) != 0) return fail(Error::system(errno, "dma-buf fstat"));
  DmaBufKey key;
  key.device = st.st_dev;
  key.inode = st.st_ino;
  // A dma-buf tells its size through seeking to its end (fstat says 0).
  const off_t end = lseek(plane.fd, 0, SEEK_END);
  // A failed seek gives -1 and falls back to the size from fstat.
  key.bytes = end > 0 ? std::uint64_t(end) : std::uint64_t(st.st_size);
  (void)lseek(plane.fd, 0, SEEK_SET);
  key.width = plane.width;
  key.height = plane.height;
  key.stride = plane.stride;
  key.offset = plane.offset;
  key.format = plane.format;
  return key;
}

Result<void> check_row_pitch(VkDeviceSize driver_pitch, std::uint32_t reported_stride) {
  // The capture reports the stride as a signed number; its size is what counts.
  const std::int64_t signed_stride = static_cast<std::int32_t>(reported_stride);
  // The value was widened to 64 bits before the negation, so even the lowest 32-bit number has a
  // positive counterpart. A reported 0xFFFFE200 reads as -7680 and becomes 7680, the pitch of 1920
  // pixels of 4 bytes.
  const std::uint64_t stride = static_cast<std::uint64_t>(signed_stride < 0 ? -signed_stride : signed_stride);
  // The driver alone decides the pitch of this linear image. If it differed from the buffer's,
  // each row would be read from a wrong start and the picture would come out slanted.
  if (driver_pitch != stride) {
    return fail(fmt::format(
        "dma-buf row pitch mismatch: driver computed {} for this linear image, pipewire reported {}",
        driver_pitch, stride));
  }
  return {};
}

// Bit i stands for memory type i, and the lowest type allowed by both masks wins: 0b1010 and
// 0b0110 share 0b0010, so the answer is 1. The zero test must come first, as __builtin_ctz(0) is
// undefined.
std::optional<std::uint32_t> pick_memory_type(std::uint32_t image_types, std::uint32_t fd_types) {
  const std::uint32_t both = image_types & fd_types;
  if (both == 0) return std::nullopt;
  return static_cast<std::uint32_t>(__builtin_ctz(both));
}

ImportedImage::ImportedImage(std::shared_ptr<GpuDevice> device, VkImage image, VkDeviceMemory memory,
                             std::uint32_t width, std::uint32_t height, VkFormat format) noexcept
    : device_(std::move(device)),
      image_(image),
      memory_(memory),
      width_(width),
      height_(height),
      format_(format) {}

// The image goes before the memory it is bound to. The device pointer is a member, so the VkDevice
// outlives both calls.
ImportedImage::~ImportedImage() {
  if (!device_) return;
  vkDestroyImage(device_->handle(), image_, nullptr);
  vkFreeMemory(device_->handle(), memory_, nullptr);
}

// Until the allocation succeeds `fd` still owns the descriptor, so an early return closes it,
// while the guards undo the Vulkan objects made so far.
Result<std::shared_ptr<ImportedImage>> import_dma_buf(const std::shared_ptr<GpuDevice>& device,
                                                      base::UniqueFd fd, const DmaBufPlane& plane) {
  VkDevice dev = device->handle();
  auto external =
      vk_struct<VkExternalMemoryImageCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
  external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  auto info = image_2d_info(plane.format, plane.width, plane.height, VK_IMAGE_TILING_LINEAR,
                            VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  info.pNext = &external;
  VkImage image = VK_NULL_HANDLE;
  VK_TRY(vkCreateImage(dev, &info, nullptr, &image));
  // The guard captures `image` by reference, so setting the variable to null at the end disarms
  // it.
  Defer destroy_image([&] {
    if (image != VK_NULL_HANDLE) vkDestroyImage(dev, image, nullptr);
  });

  VkImageSubresource plane0{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout;
  vkGetImageSubresourceLayout(dev, image, &plane0, &layout);
  KESTRUNE_TRY(check_row_pitch(layout.rowPitch, plane.stride));

  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(dev, image, &req);
  // An extension command has to be fetched from the device; the pointer is null when the device
  // does not offer it.
  auto get_fd_props = reinterpret_cast<PFN_vkGetMemoryFdPropertiesKHR>(
      vkGetDeviceProcAddr(dev, "vkGetMemoryFdPropertiesKHR"));
  if (!get_fd_props) return fail("the device cannot import dma-buf memory");
  auto fd_props = vk_struct<VkMemoryFdPropertiesKHR>(VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR);
  if (VkResult r = get_fd_props(dev, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd.get(), &fd_props);
      r != VK_SUCCESS) {
    return std::unexpected(vk_error("vkGetMemoryFdPropertiesKHR", r));
  }
  auto type = pick_memory_type(req.memoryTypeBits, fd_props.memoryTypeBits);
  if (!type) return fail("no memory type compatible with both this image and the imported dma-buf fd");

  // The plane may start inside the buffer: the image is bound at its offset,
  // over an allocation that spans the offset too. A dedicated allocation must
  // be bound at 0, so it serves only planes at the start.
  const VkDeviceSize offset = plane.offset;
  if (offset % std::max<VkDeviceSize>(req.alignment, 1) != 0) {
    return fail(fmt::format("dma-buf plane offset {} is not aligned to the {} bytes this image needs", offset,
                            req.alignment));
  }
  auto import = vk_struct<VkImportMemoryFdInfoKHR>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR);
  import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  import.fd = fd.get();
  auto dedicated = vk_struct<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
  dedicated.image = image;
  if (offset == 0) import.pNext = &dedicated;
  auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.pNext = &import;
  // The image starts `offset` bytes in and needs req.size bytes from there: 8294400 bytes at
  // offset 4096 take an allocation of 8298496.
  alloc.allocationSize = req.size + offset;
  alloc.memoryTypeIndex = *type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Vulkan takes over the descriptor only when the import succeeds. Releasing it before this check
  // would leak it on failure; not releasing it afterwards would close it twice.
  VK_TRY(vkAllocateMemory(dev, &alloc, nullptr, &memory));
  (void)fd.release();  // the driver owns the descriptor now
  Defer free_memory([&] {
    if (memory != VK_NULL_HANDLE) vkFreeMemory(dev, memory, nullptr);
  });
  VK_TRY(vkBindImageMemory(dev, image, memory, offset));
  return std::make_shared<ImportedImage>(device, std::exchange(image, VK_NULL_HANDLE),
                                         std::exchange(memory, VK_NULL_HANDLE), plane.width, plane.height,
                                         plane.format);
}

Result<Submission> copy_imported(const std::shared_ptr<ImportedImage>& source,
                                 const std::shared_ptr<GpuTexture>& target) {
  // vkCmdCopyImage neither scales nor converts channels, so a mismatch is refused before anything
  // is recorded.
  if (source->width() != target->width() || source->height() != target->height() ||
      source->format() != target->format()) {
    return fail("stage texture does not match the imported frame");
  }
  auto rec = KESTRUNE_TRY(Recorder::begin(target->device()));
  image_barrier(rec.commands(), source->image(), source->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // image_barrier sees only raw handles, so the tracked layout is updated by hand; the next copy
  // from a cached image starts its barrier from this value.
  source->layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  rec.transition(*target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {source->width(), source->height(), 1};
  vkCmdCopyImage(rec.commands(), source->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target->image(),
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  rec.transition(*target, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // The GPU may still be reading the image after this function returns, while the cache may
  // already have dropped its own reference.
  rec.keep(source);
  rec.keep(target);
  return std::move(rec).submit();
}

DmaBufImportCache::DmaBufImportCache(Importer importer) : importer_(std::move(importer)) {}

DmaBufImportCache::DmaBufImportCache(std::shared_ptr<GpuDevice> device)
    : importer_([device = std::move(device)](base::UniqueFd fd, const DmaBufPlane& plane) {
        return import_dma_buf(device, std::move(fd), plane);
      }) {}

Result<std::shared_ptr<ImportedImage>> DmaBufImportCache::get(base::UniqueFd fd, const DmaBufPlane& plane) {
  DmaBufPlane own = plane;
  // Key and import must use the descriptor held here, not whatever number the caller's plane
  // carries.
  own.fd = fd.get();
  auto key = KESTRUNE_TRY(dma_buf_key(own));
  for (const auto& entry : entries_) {
    if (entry.key == key) return entry.image;  // `fd` closes here
  }
  auto image = KESTRUNE_TRY(importer_(std::move(fd), own));
  // Room is made only after the import succeeded, so a failure leaves the cache as it was. The
  // oldest entry goes first and a hit does not renew an entry's place; an evicted image lives on
  // while someone holds its pointer.
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back({key, image});
  return image;
}

}  // namespace kestrune::screenshare::gpu
