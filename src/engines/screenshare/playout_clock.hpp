#pragma once
// When a watched stream's decoded frames are shown. There is no clock shared
// with the sender: RTP media time is mapped to the local monotonic clock
// through an anchor frame, each unit's lateness against that mapping is kept
// for 10 s, the playout delay is just large enough for that lateness spread
// (within a memory budget for queued frames), and the schedule moves by a few
// per cent of each media step at most; a mismatch over 2 s re-anchors instead.
//
//   double m = clock.observe(unit.forwarded_at, unit.media_time);  // before decoding
//   clock.schedule(unit.forwarded_at, m, std::move(frames));        // after a good decode
//   for (auto& f : clock.take_due(now)) window.set_frame(f.frame);
//
// Used by one decode thread alone: no lock. All times are given, never read
// from a clock, so every rule is tested on chosen instants.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune::screenshare::playout {

using Instant = std::chrono::steady_clock::time_point;

// An RTP timestamp on its media clock (90,000 Hz for H.264).
struct MediaTime {
  std::uint64_t value = 0;
  std::uint32_t clock_rate = 90'000;
};

// The timing half of the clock: everything but the queued frames.
class PlayoutTiming {
 public:
  // Registers an arriving access unit; returns its media seconds.
  double observe(Instant forwarded_at, MediaTime media_time);

  // What one successful decode step gives its frames: the first frame's due
  // time and the spacing of the others. `first_frame_bytes` is the NV12 size
  // of the step's first frame, when it has one.
  struct Slot {
    Instant first_due;
    double spacing_ms = 0;
  };
  Slot schedule(Instant forwarded_at, double media_secs, std::optional<std::uint64_t> first_frame_bytes);

  // The queue's bounds after the last schedule: the span of due times and,
  // once a frame size is known, the number of frames (256 MiB worth, at least 2).
  [[nodiscard]] std::chrono::nanoseconds queue_span_limit() const;
  [[nodiscard]] std::optional<std::size_t> queue_count_limit() const;

  // For the decode thread's statistics line.
  [[nodiscard]] double playout_delay_ms() const { return delay_ms_; }
  [[nodiscard]] double lateness_spread_ms() const;
  [[nodiscard]] double drift_ms() const { return drift_ms_; }
  void reset_drift() { drift_ms_ = 0; }
  [[nodiscard]] std::uint64_t reanchors() const { return reanchors_; }

  // Read by tests.
  [[nodiscard]] std::size_t delay_window_size() const { return delay_window_.size(); }
  [[nodiscard]] std::optional<double> interval_ms() const { return interval_ms_; }
  [[nodiscard]] double min_delay_ms() const { return min_delay_ms_; }
  [[nodiscard]] double p99_delay_ms() const { return p99_delay_ms_; }
  [[nodiscard]] std::uint64_t frame_bytes() const { return frame_bytes_; }

 private:
  struct Anchor {
    Instant at;
    double media_secs = 0;
  };
  struct Delay {
    Instant at;
    double ms = 0;
  };
  [[nodiscard]] Instant media_instant(double media_secs) const;
  [[nodiscard]] double memory_cap_ms() const;
  [[nodiscard]] double jitter_allowance_ms(Instant forwarded_at) const;
  void refresh_percentiles();

  std::optional<Anchor> anchor_;
  std::deque<Delay> delay_window_;
  std::optional<double> interval_ms_;
  std::optional<double> last_media_secs_;
  std::uint32_t recompute_countdown_ = UINT32_MAX;
  double min_delay_ms_ = 0;
  double p99_delay_ms_ = 0;
  std::uint64_t frame_bytes_ = 0;  // 0: not yet measured
  std::optional<Anchor> last_schedule_;
  double delay_ms_ = 0;
  double drift_ms_ = 0;
  std::uint64_t reanchors_ = 0;
};

// `Frame` has `width` and `height` in pixels (a decoded NV12 picture).
template <class Frame>
struct ScheduledFrame {
  Instant due;
  double media_secs = 0;
  Frame frame;
};

template <class Frame>
class PlayoutClock : public PlayoutTiming {
 public:
  // Gives the frames of one successful decode step their due times, queues
  // them and trims the queue (oldest first) to its bounds.
  void schedule(Instant forwarded_at, double media_secs, std::vector<Frame> frames) {
    std::optional<std::uint64_t> bytes;
    if (!frames.empty())
      bytes = std::uint64_t{frames.front().width} * std::uint64_t{frames.front().height} * 3 / 2;
    const Slot slot = PlayoutTiming::schedule(forwarded_at, media_secs, bytes);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto offset = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double, std::milli>(static_cast<double>(i) * slot.spacing_ms));
      queue_.push_back({slot.first_due + offset, media_secs, std::move(frames[i])});
    }
    const auto span = queue_span_limit();
    const auto count = queue_count_limit();
    while (!queue_.empty() &&
           ((count && queue_.size() > *count) || queue_.back().due - queue_.front().due > span))
      queue_.pop_front();
  }

  [[nodiscard]] std::optional<Instant> next_due() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front().due;
  }

  // Every queued frame due at `now`, oldest first.
  std::vector<ScheduledFrame<Frame>> take_due(Instant now) {
    std::vector<ScheduledFrame<Frame>> due;
    while (!queue_.empty() && queue_.front().due <= now) {
      due.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    return due;
  }

  [[nodiscard]] std::size_t queue_length() const { return queue_.size(); }
  [[nodiscard]] const std::deque<ScheduledFrame<Frame>>& queue() const { return queue_; }

 private:
  std::deque<ScheduledFrame<Frame>> queue_;
};

}  // namespace kestrune::screenshare::playout
