#pragma once
// A screen for the capture to take: a PipeWire video source node of the
// test's own ("Video/Source", shared-memory buffers in BGRx, RGBx or RGB)
// that drives itself at its frame rate and paints every frame with four
// coloured quadrants and, in the top-left 8 x 8 block, the frame counter
// (red: its low byte, green: its next byte, blue 0x55). Rows can be laid out
// with a chunk offset, padding after each row, or bottom-up (a negative
// stride), as compositors may.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kestrune::testing {

class TestVideoSource {
 public:
  struct Options {
    std::uint32_t format = 8;  // SPA's BGRx
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    std::uint32_t fps = 30;
    std::uint32_t offset = 0;       // bytes before the first row
    std::uint32_t row_padding = 0;  // bytes after each row
    bool bottom_up = false;
  };
  explicit TestVideoSource(Options options);
  ~TestVideoSource();
  TestVideoSource(const TestVideoSource&) = delete;
  TestVideoSource& operator=(const TestVideoSource&) = delete;

  // Waits until the node exists in the daemon; its id, or none.
  std::optional<std::uint32_t> wait_for_node(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Frames painted and handed to PipeWire so far.
  [[nodiscard]] std::uint64_t frames() const;
  // When the frame with `counter` was handed to PipeWire (the last 256 are kept).
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> queued_at(std::uint32_t counter) const;
  // Stops the stream, as a window that closes.
  void close();

  // The colour the source paints at (x, y), counter block aside.
  [[nodiscard]] static std::array<std::uint8_t, 3> colour_at(std::uint32_t x, std::uint32_t y,
                                                             std::uint32_t width, std::uint32_t height);
  // The counter an RGBA picture of the source carries, or none when its
  // block is not the source's.
  [[nodiscard]] static std::optional<std::uint32_t> counter_of(std::span<const std::uint8_t> rgba,
                                                               std::uint32_t width);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
