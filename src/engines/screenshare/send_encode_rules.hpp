#pragma once
// The encode thread's rules, apart from any device or capture: the frame
// cadence, the keyframe decision, the statistics window with its report and
// the stream snapshot's message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "screenshare/send.hpp"

namespace kestrune::screenshare::send {

using EncodeClock = std::chrono::steady_clock;

// One frame every interval: a steady cadence while the loop keeps up, and a
// fresh start from now (no burst to catch up) once it falls more than half
// an interval behind.
class Cadence {
 public:
  explicit Cadence(EncodeClock::duration interval) : interval_(interval) {}
  // The interval of `fps` frames a second (0 taken as 1).
  [[nodiscard]] static EncodeClock::duration interval_of(std::uint32_t fps);

  // Where the loop sleeps until before taking a frame; none before the first.
  [[nodiscard]] const std::optional<EncodeClock::time_point>& deadline() const { return deadline_; }
  // Moves the deadline on once a frame is taken at `now`; returns it.
  EncodeClock::time_point advance(EncodeClock::time_point now);

 private:
  EncodeClock::duration interval_;
  std::optional<EncodeClock::time_point> deadline_;
};

// Whether a frame is encoded as a forced IDR picture: the first frame, a
// receiver's request, or 2 s since the last forced one.
class KeyframeClock {
 public:
  explicit KeyframeClock(EncodeClock::time_point start) : last_(start) {}
  [[nodiscard]] bool decide(bool requested, EncodeClock::time_point now);

 private:
  EncodeClock::time_point last_;
  bool first_ = true;
};

// Failed dma-buf imports in a row: the third switches the share to CPU
// copies for good; a frame that reaches the scaler starts the count anew.
class DmaBufFallback {
 public:
  // True once, on the failure that switches.
  [[nodiscard]] bool failed() { return ++failures_ == 3; }
  void succeeded() { failures_ = 0; }

 private:
  std::uint32_t failures_ = 0;
};

// Time spent per stage over a statistics window.
struct StageTimes {
  EncodeClock::duration render_submit{};
  EncodeClock::duration convert_submit{};
  EncodeClock::duration gpu_wait{};
  EncodeClock::duration encode{};
  EncodeClock::duration paced_sleep{};
  EncodeClock::duration capture_starve{};
};

// What the report says besides the window's own figures.
struct StatsContext {
  std::string device;
  std::string path;                                   // "dma-buf" or "cpu-upload"
  std::uint32_t width = 0, height = 0;                // encoded
  std::uint32_t source_width = 0, source_height = 0;  // the latest frame
  std::uint32_t target_fps = 0;                       // as configured, 0 included
};

struct StatsReport {
  models::ShareStats stats;
  std::string line;  // the info record
};

// Frames handed off, their bytes and the stage times since the window began;
// a report every 2 s.
class StatsWindow {
 public:
  explicit StatsWindow(EncodeClock::time_point start) : start_(start) {}
  StageTimes times;
  void add_frame(std::size_t bytes) {
    ++frames_;
    bytes_ += bytes;
  }
  [[nodiscard]] bool due(EncodeClock::time_point now) const {
    return now - start_ >= std::chrono::seconds(2);
  }
  // The report of the window up to `now`; then a new window starts at `now`.
  [[nodiscard]] StatsReport report(EncodeClock::time_point now, const StatsContext& context);

 private:
  EncodeClock::time_point start_;
  std::uint64_t frames_ = 0;
  std::uint64_t bytes_ = 0;
};

// The stream snapshot: RGBA pixels (width x height x 4, tightly packed) as a
// JPEG of quality 70.
[[nodiscard]] Result<std::vector<std::uint8_t>> snapshot_jpeg(std::span<const std::uint8_t> rgba,
                                                              std::uint32_t width, std::uint32_t height);
// {"action": "stream_preview", "producer_id", "jpeg": Base64 of the JPEG}.
[[nodiscard]] nlohmann::json stream_preview(const std::string& producer_id,
                                            std::span<const std::uint8_t> jpeg);

}  // namespace kestrune::screenshare::send
