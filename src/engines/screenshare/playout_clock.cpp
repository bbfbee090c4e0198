/*
 * Turns each unit's RTP media time into a local due time. Observing a unit records how late it
 * came against the anchor's mapping, and the minimum and 99th percentile of that lateness feed the
 * playout delay. Scheduling steps on from the previous due time by the media step and bends slowly
 * towards the target. A unit is observed before it is scheduled, because scheduling reads the
 * window, percentiles and interval that observing updates.
 */
#include "screenshare/playout_clock.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace kestrune::screenshare::playout {

namespace {

using Millis = std::chrono::duration<double, std::milli>;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr double kOffsetLimitMs = 3'600'000;  // one hour either way
constexpr auto kDelayWindow = 10s;
constexpr double kDefaultIntervalMs = 1000.0 / 60.0;
constexpr std::uint64_t kQueueBudgetBytes = 256ull << 20;
constexpr std::uint32_t kRecomputeEvery = 8;
constexpr double kReanchorMs = 2000;

// An offset that is not finite leaves the instant where it is; a huge one
// stops at an hour, which keeps the sum inside the clock's range.
Instant plus_ms(Instant at, double ms) {
  if (!std::isfinite(ms)) return at;
  return at +
         std::chrono::duration_cast<nanoseconds>(Millis(std::clamp(ms, -kOffsetLimitMs, kOffsetLimitMs)));
}

double ms_between(Instant later, Instant earlier) { return Millis(later - earlier).count(); }

// Frames of the budget: 0 when one frame alone is larger, then at least 2.
std::uint64_t frames_in_budget(std::uint64_t frame_bytes) {
  // A size of 0 would divide by zero here, so both callers return early for it.
  const std::uint64_t fit = frame_bytes > kQueueBudgetBytes ? 0 : kQueueBudgetBytes / frame_bytes;
  return std::max<std::uint64_t>(fit, 2);
}

}  // namespace

double PlayoutTiming::observe(Instant forwarded_at, MediaTime media_time) {
  // A zero clock rate would divide by zero; such a stream is read as microseconds.
  unsigned __int128 micros = media_time.value;
  // The product is taken in 128 bits so a large timestamp cannot overflow it: 180,000 ticks at
  // 90,000 Hz become 2,000,000 microseconds, and m is 2.0.
  if (media_time.clock_rate != 1'000'000 && media_time.clock_rate != 0)
    micros = micros * 1'000'000 / media_time.clock_rate;
  const double m = static_cast<double>(micros) / 1'000'000;

  if (!anchor_) anchor_ = Anchor{forwarded_at, m};
  const Instant expected = media_instant(m);
  delay_window_.push_back({forwarded_at, ms_between(forwarded_at, expected)});
  // The entry just pushed has age 0 and stays, so refresh_percentiles never meets an empty window.
  while (!delay_window_.empty() && forwarded_at - delay_window_.front().at > kDelayWindow)
    delay_window_.pop_front();

  if (last_media_secs_) {
    const double dt = (m - *last_media_secs_) * 1000;
    // A running mean with weight 1/16: from 16 ms, a step of 32 ms gives 17 ms. Repeats, steps
    // back and gaps of a second or more leave it alone.
    if (dt > 0 && dt < 1000) interval_ms_ = interval_ms_ ? *interval_ms_ + (dt - *interval_ms_) * 0.0625 : dt;
  }
  last_media_secs_ = m;

  // This counts up. UINT32_MAX means a refresh is due at once, and incrementing it would wrap to 0
  // and lose that.
  if (recompute_countdown_ != UINT32_MAX) ++recompute_countdown_;
  if (delay_window_.size() < kRecomputeEvery || recompute_countdown_ >= kRecomputeEvery)
    refresh_percentiles();
  return m;
}

void PlayoutTiming::refresh_percentiles() {
  recompute_countdown_ = 0;
  std::vector<double> delays;
  delays.reserve(delay_window_.size());
  for (const auto& d : delay_window_) delays.push_back(d.ms);
  // A total order, so even a NaN delay cannot break the sort.
  std::ranges::sort(delays, [](double a, double b) { return std::strong_order(a, b) < 0; });
  min_delay_ms_ = delays.front();
  // With 8 delays the index is round(6.93) = 7, the largest; with 101 it is 99, the second
  // largest.
  const auto index = static_cast<std::size_t>(std::round(static_cast<double>(delays.size() - 1) * 0.99));
  p99_delay_ms_ = delays[index];
}

// Dereferences anchor_, so observe and schedule both set it before calling.
Instant PlayoutTiming::media_instant(double media_secs) const {
  return plus_ms(anchor_->at, (media_secs - anchor_->media_secs) * 1000);
}

double PlayoutTiming::memory_cap_ms() const {
  if (frame_bytes_ == 0) return 1000;
  const double frames = static_cast<double>(frames_in_budget(frame_bytes_));
  // A 3840x2160 NV12 frame is 12,441,600 bytes, so 21 fit; at 60 frames a second that is 350 ms,
  // less 100 ms of margin: 250 ms.
  const double cap = std::max(frames * interval_ms_.value_or(kDefaultIntervalMs) - 100, 0.0);
  return std::clamp(cap, 60.0, 1000.0);
}

double PlayoutTiming::jitter_allowance_ms(Instant forwarded_at) const {
  if (delay_window_.empty() ||
      std::chrono::duration_cast<std::chrono::seconds>(forwarded_at - delay_window_.front().at) < 2s)
    return 200;
  return lateness_spread_ms() * 1.2 + 20;
}

double PlayoutTiming::lateness_spread_ms() const { return std::max(p99_delay_ms_ - min_delay_ms_, 0.0); }

PlayoutTiming::Slot PlayoutTiming::schedule(Instant forwarded_at, double media_secs,
                                            std::optional<std::uint64_t> first_frame_bytes) {
  if (!anchor_) anchor_ = Anchor{forwarded_at, media_secs};  // scheduled without being observed
  if (frame_bytes_ == 0 && first_frame_bytes) frame_bytes_ = *first_frame_bytes;

  const Instant base = media_instant(media_secs);
  // memory_cap_ms never returns less than 60, which keeps the clamp's bounds in order.
  delay_ms_ = std::clamp(jitter_allowance_ms(forwarded_at), 60.0, memory_cap_ms());
  Instant target = plus_ms(plus_ms(base, min_delay_ms_), delay_ms_);

  if (last_schedule_) {
    double step = std::clamp((media_secs - last_schedule_->media_secs) * 1000, 0.0, 1000.0);
    if (std::isnan(step)) step = 0;  // a media time that is not finite moves nothing
    const Instant predicted = plus_ms(last_schedule_->at, step);
    const double error = ms_between(target, predicted);
    if (std::abs(error) > kReanchorMs) {
      ++reanchors_;
      // The mapping moves by this much, so the stored delays are shifted with it and stay
      // comparable with those measured against the new anchor.
      const double shift = ms_between(forwarded_at, base);
      anchor_ = Anchor{forwarded_at, media_secs};
      for (auto& d : delay_window_) d.ms -= shift;
      recompute_countdown_ = UINT32_MAX;
      target = plus_ms(forwarded_at, delay_ms_);
    } else {
      // Stretch by up to 6 % of the media step, shrink by up to 3 %.
      const double limit = step * (error >= 0 ? 0.06 : 0.03);
      // A 20 ms step allows +1.2 or -0.6 ms, so an error of 5 ms is worked off over several
      // frames. A step of 0 allows no correction.
      const double correction = std::clamp(error, -limit, limit);
      drift_ms_ += correction;
      target = plus_ms(predicted, correction);
    }
  }
  last_schedule_ = Anchor{target, media_secs};
  return Slot{target, interval_ms_.value_or(kDefaultIntervalMs)};
}

nanoseconds PlayoutTiming::queue_span_limit() const {
  // The 100 ms added here is the margin memory_cap_ms subtracts.
  return std::chrono::duration_cast<nanoseconds>(Millis(delay_ms_ + 100));
}

std::optional<std::size_t> PlayoutTiming::queue_count_limit() const {
  if (frame_bytes_ == 0) return std::nullopt;
  return static_cast<std::size_t>(frames_in_budget(frame_bytes_));
}

}  // namespace kestrune::screenshare::playout
