// What the capture makes of one buffer's plane, with memfd-backed planes
// standing in for a compositor's dma-bufs: zero-copy hand-over, the CPU
// path of a copy-only mailbox, shared memory, and the once-only errors.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "screenshare/capture_linux.hpp"
#include "support/log_capture.hpp"

namespace platform = kestrune::screenshare::capture::platform;
namespace capture = kestrune::screenshare::capture;
namespace vf = platform::video_format;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// A 2 x 1 BGRx picture at byte 8 of a memfd.
struct MemPlane {
  // Owns the memfd for as long as the MemPlane lives. Planes made from it carry only the number,
  // so the MemPlane has to outlive each delivery.
  kestrune::base::UniqueFd fd{::memfd_create("plane", MFD_CLOEXEC)};
  // The 0xEE bytes are filler: reading from byte 0 instead of the offset would show up as 238 in
  // the pixels. The picture is stored blue first, so 30, 20, 10, 0 is red 10, green 20, blue 30
  // and an unused byte.
  Bytes bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 30, 20, 10, 0, 60, 50, 40, 0};
  MemPlane() { EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Offset 8 plus size 8 ends exactly at maxsize 16, and the stride of 8 is two pixels of four
  // bytes without row padding.
  platform::VideoPlane dma_buf() const {
    return {
        .dma_buf = true, .fd = fd.get(), .maxsize = 16, .data_type = 3, .offset = 8, .size = 8, .stride = 8};
  }
};

// Each call starts a stream with fresh counters and a fresh once-only flag, so a test that needs
// the messages armed again asks for a new one.
platform::StreamData negotiated(std::uint32_t format) {
  platform::StreamData data;
  data.format = format;
  data.width = 2;
  data.height = 1;
  return data;
}

// A duplicated descriptor has another number but the same inode, which is how the test tells a
// duplicate from a different file.
ino_t inode(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return st.st_ino;
}

}  // namespace

TEST(CapturePlane, DmaBufHandedOverWithADescriptorOfItsOwn) {
  kestrune::testing::LogCapture log;
  MemPlane plane;
  auto [producer, consumer] = capture::frame_mailbox();
  auto data = negotiated(vf::BGRx);
  platform::deliver_plane(data, producer, plane.dma_buf());
  // The second delivery shows that the frame counter goes on to 2 while the first-frame message
  // stays at one.
  platform::deliver_plane(data, producer, plane.dma_buf());
  auto frame = consumer.try_recv();
  ASSERT_TRUE(frame);
  auto* dma = frame->dma_buf();
  ASSERT_TRUE(dma);
  // buffer_fd keeps the producer's own number, while fd below is a separate descriptor onto the
  // same memory.
  EXPECT_EQ(dma->buffer_fd, plane.fd.get());
  EXPECT_NE(dma->fd.get(), plane.fd.get());
  EXPECT_EQ(inode(dma->fd.get()), inode(plane.fd.get()));
  // DRM names the format from the high byte of a little-endian word, so BGRx in memory is XR24.
  EXPECT_EQ(dma->fourcc, capture::fourcc('X', 'R', '2', '4'));
  EXPECT_EQ(dma->stride, 8u);
  EXPECT_EQ(dma->offset, 8u);
  EXPECT_EQ(dma->width, 2u);
  EXPECT_EQ(data.frames, 2u);
  EXPECT_EQ(log.count("screenshare capture: first frame received (2x1, dma-buf)"), 1u);
}

TEST(CapturePlane, CopyOnlyReadsTheDmaBufThroughTheCpu) {
  MemPlane plane;
  auto [producer, consumer] = capture::frame_mailbox();
  // Has to come before the delivery: the same plane on a default mailbox arrives as a dma-buf.
  consumer.set_copy_only();
  auto data = negotiated(vf::BGRx);
  platform::deliver_plane(data, producer, plane.dma_buf());
  auto frame = consumer.try_recv();
  ASSERT_TRUE(frame && frame->rgba());
  // Red and blue change places, and the unused 0 becomes an alpha of 255.
  EXPECT_EQ(frame->rgba()->data, (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
  // Rows stored bottom-up cannot be handed over as they stand: copied instead.
  auto [p2, c2] = capture::frame_mailbox();
  auto flipped = plane.dma_buf();
  // With a height of 1 there is no second row to reverse, so only the sign of the stride can force
  // the copy. This mailbox is not copy-only.
  flipped.stride = -8;
  platform::deliver_plane(data, p2, flipped);
  auto copied = c2.try_recv();
  ASSERT_TRUE(copied && copied->rgba());
}

TEST(CapturePlane, OnceOnlyErrorsShareOneFlag) {
  kestrune::testing::LogCapture log;
  MemPlane plane;
  auto [producer, consumer] = capture::frame_mailbox();
  auto rgb = negotiated(vf::RGB);
  platform::deliver_plane(rgb, producer, plane.dma_buf());
  platform::deliver_plane(rgb, producer, plane.dma_buf());
  EXPECT_FALSE(consumer.try_recv());
  EXPECT_EQ(log.count("screenshare capture: dma-buf delivered in unsupported format RGB"), 1u);
  // Any other once-only message is silent now.
  platform::VideoPlane unmapped{.maxsize = 16, .data_type = 1, .size = 8, .stride = 8};
  // This plane has neither a descriptor nor a data pointer, which would be reported if the flag in
  // rgb were not already used up by the format error.
  platform::deliver_plane(rgb, producer, unmapped);
  EXPECT_EQ(log.count("buffer has no mappable data"), 0u);

  // The flag belongs to the stream data, not to the mailbox: the same producer with new data
  // reports again.
  auto fresh = negotiated(vf::BGRx);
  platform::deliver_plane(fresh, producer, unmapped);
  EXPECT_EQ(log.count("screenshare capture: buffer has no mappable data (unexpected data type MemPtr)"), 1u);
}

TEST(CapturePlane, SharedMemoryTakesTheChunksRegion) {
  kestrune::testing::LogCapture log;
  const Bytes bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 30, 20, 10, 0, 60, 50, 40, 0};
  auto [producer, consumer] = capture::frame_mailbox();
  auto data = negotiated(vf::BGRx);
  const platform::VideoPlane plane{
      .data = bytes.data(), .maxsize = 16, .data_type = 2, .offset = 8, .size = 8, .stride = 8};
  platform::deliver_plane(data, producer, plane);
  auto frame = consumer.try_recv();
  ASSERT_TRUE(frame && frame->rgba());
  EXPECT_EQ(frame->rgba()->data, (Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
  EXPECT_EQ(log.count("screenshare capture: first frame received (2x1)"), 1u);

  // One byte short of the picture: no frame and one message.
  auto short_plane = plane;
  // Two pixels of four bytes need 8 bytes. The good frame before left the once-only flag unused,
  // so the first short delivery can still log.
  short_plane.size = 7;
  platform::deliver_plane(data, producer, short_plane);
  platform::deliver_plane(data, producer, short_plane);
  EXPECT_FALSE(consumer.try_recv());
  EXPECT_EQ(log.count("screenshare capture: unsupported pipewire format BGRx"), 1u);
}

TEST(CapturePlane, StatisticsLineAfterTwoWholeSeconds) {
  kestrune::testing::LogCapture log;
  const Bytes bytes(8, 1);
  auto [producer, consumer] = capture::frame_mailbox();
  auto data = negotiated(vf::BGRx);
  const platform::VideoPlane plane{
      .data = bytes.data(), .maxsize = 8, .data_type = 2, .size = 8, .stride = 8};
  // 100 ms short of the two seconds, so this delivery only raises the count from 10 to 11.
  data.window_start = capture::Clock::now() - 1900ms;
  data.frames = 10;
  platform::deliver_plane(data, producer, plane);
  EXPECT_EQ(log.count("compositor delivered"), 0u);
  EXPECT_EQ(data.frames, 11u);
  // The delivery below is the twelfth frame and is counted before the window closes: 12 / 2.0 s
  // gives 6.0, and 4 skipped / 2.0 s gives 2.0.
  data.window_start = capture::Clock::now() - 2000ms;
  data.skipped = 4;
  platform::deliver_plane(data, producer, plane);
  EXPECT_EQ(log.count("screenshare capture: compositor delivered 6.0 frames/sec over the last 2.0s (2x1, avg "
                      "normalize_to_rgba"),
            1u)
      << log.lines().back();
  EXPECT_EQ(log.count("; 2.0/sec more skipped by the rate gate)"), 1u);
  // Both counters restart at zero with the new window; the frame that closed the old one is not
  // carried over.
  EXPECT_EQ(data.frames, 0u);
  EXPECT_EQ(data.skipped, 0u);
}
