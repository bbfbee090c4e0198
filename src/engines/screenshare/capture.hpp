#pragma once
// What every capture path shares: a captured frame, the one-slot frame
// mailbox between the capture thread and its one consumer (latest wins, the
// producer never waits), the sources the picker lists and what the encode
// thread asks to capture. Opening a capture is capture_linux.hpp.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/unique_fd.hpp"

namespace kestrune::screenshare::capture {

using Clock = std::chrono::steady_clock;

// One captured picture: pixels in memory or a dma-buf plane.
struct Frame {
  // width x height x 4 bytes, rows top to bottom, R G B A, row pitch width x 4.
  struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
  };
  struct DmaBuf {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // PipeWire's own descriptor of the pooled buffer: an identity only (an
    // importer may key a cache on it), never closed here.
    std::int32_t buffer_fd = -1;
    std::uint32_t stride = 0;
    std::uint32_t offset = 0;
    std::uint32_t fourcc = 0;  // "XB24", "XR24", "AB24" or "AR24"
    base::UniqueFd fd;         // this frame's own duplicate, closed with it
  };
  std::variant<Rgba, DmaBuf> pixels;

  [[nodiscard]] Rgba* rgba() { return std::get_if<Rgba>(&pixels); }
  [[nodiscard]] DmaBuf* dma_buf() { return std::get_if<DmaBuf>(&pixels); }
};

// The little-endian DRM code of four characters.
[[nodiscard]] constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
         std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

enum class RecvError { Timeout, Closed };

struct Mailbox;
class FrameProducer;
class FrameConsumer;
std::pair<FrameProducer, FrameConsumer> frame_mailbox(Clock::time_point created);

// The writer half, owned by the capture thread. Dropping it closes the mailbox.
class FrameProducer {
 public:
  FrameProducer(FrameProducer&&) noexcept = default;
  FrameProducer& operator=(FrameProducer&&) noexcept;
  ~FrameProducer();

  // Stores the frame, replacing one not yet taken (which is dropped after the lock).
  void put(Frame frame);
  // Records a buffer's arrival and answers whether it is worth delivering:
  // false when even 1.5 average intervals (at least 2 ms) from now the
  // consumer's next deadline will not have come. Called before any copy.
  [[nodiscard]] bool should_deliver();
  [[nodiscard]] bool should_deliver(Clock::time_point now);
  [[nodiscard]] bool copy_only() const;

  // The smoothed time between buffers, once there is one.
  [[nodiscard]] std::optional<double> avg_interval_ms() const { return avg_interval_ms_; }

 private:
  friend std::pair<FrameProducer, FrameConsumer> frame_mailbox(Clock::time_point created);
  explicit FrameProducer(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}
  std::shared_ptr<Mailbox> mailbox_;
  std::optional<Clock::time_point> last_arrival_;
  std::optional<double> avg_interval_ms_;
};

// The reader half: the encode thread or a thumbnail.
class FrameConsumer {
 public:
  // The newest frame, waiting at most `timeout`; a frame left in the slot is
  // returned even after the producer has gone.
  [[nodiscard]] std::expected<Frame, RecvError> recv_timeout(Clock::duration timeout);
  // The frame in the slot, if any; never waits and ignores the close.
  [[nodiscard]] std::optional<Frame> try_recv();
  // The consumer's next deadline, for the producer's gate.
  void set_next_due(Clock::time_point deadline);
  // RGBA frames only from now on (the producer copies dma-bufs into memory).
  void set_copy_only();
  // When the mailbox was made: the origin of the deadlines.
  [[nodiscard]] Clock::time_point created() const;

 private:
  friend std::pair<FrameProducer, FrameConsumer> frame_mailbox(Clock::time_point created);
  explicit FrameConsumer(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}
  std::shared_ptr<Mailbox> mailbox_;
};

// A new empty mailbox; copy-only when KESTRUNE_ZEROCOPY is exactly "0".
[[nodiscard]] std::pair<FrameProducer, FrameConsumer> frame_mailbox();
[[nodiscard]] std::pair<FrameProducer, FrameConsumer> frame_mailbox(Clock::time_point created);

enum class SourceKind : std::uint8_t { Screen = 0, Window = 1 };

// One source the picker lists (the KWin listing fills it).
struct CaptureSource {
  std::string label;
  std::optional<std::string> icon;  // a data URI; none for screens
  std::optional<std::uint32_t> pid;
  std::uint64_t id = 0;
  std::uint8_t kind = 0;  // 0 screen, 1 window
  bool flag = false;      // false in every KWin listing
  bool operator==(const CaptureSource&) const = default;
};

// What the encode thread asks to capture.
struct CaptureRequest {
  std::optional<std::uint64_t> kwin_target;
  std::optional<std::string> restore_token;
  std::uint32_t fps = 60;  // at least 1
  std::uint8_t kind = 0;   // 0 screen, 1 window; the portal's type mask is kind + 1
  bool remember = false;
};

}  // namespace kestrune::screenshare::capture
