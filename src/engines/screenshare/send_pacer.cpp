/*
 * Spreads encoded video over time with a token bucket, so a large frame doesn't leave in one
 * burst. queue_access_unit appends a frame's payloads, and each tick refills the bucket by the
 * time passed and sends what it can pay for, in order. report logs the backlog and the rate
 * reached. The free functions derive the bucket's rates, the RTP timestamps and the next tick;
 * nothing here locks, so calls on a Pacer must not overlap.
 */
#include "screenshare/send_pacer.hpp"

#include <algorithm>
#include <cmath>

#include "screenshare/send_log.hpp"

namespace kestrune::screenshare::send {

namespace {

constexpr std::chrono::seconds kReportEvery{2};
constexpr std::size_t kReportWarnAbove = 150;
constexpr std::uint64_t kCountEvery = 150;
constexpr std::chrono::milliseconds kLateTick{5};

double seconds_since(PacerClock::time_point start, PacerClock::time_point at) {
  return std::chrono::duration<double>(at - start).count();
}

// Goes through 64 bits because converting a double beyond the 32-bit range directly is undefined.
// At 90 kHz the timestamp wraps after about 13 hours.
std::uint32_t wrap(double ticks) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
}

}  // namespace

PacerRates pacer_rates(std::uint32_t bitrate_kbps, models::StreamProfile profile) {
  const std::uint64_t kbps = std::max<std::uint32_t>(bitrate_kbps, 1);
  const bool quality = profile == models::StreamProfile::Quality;
  const std::uint64_t multiplier = quality ? 1300 : 1000;
  const double window_ms = quality ? 400.0 : 150.0;
  const double rate = static_cast<double>(kbps * multiplier) * 0.125 / 1000.0 * 1.1;
  // The floor of three full payloads matters at low bitrates: a packet larger than the capacity
  // could never be paid for and would block the queue.
  return {rate, std::max(rate * window_ms, 3.0 * kMaxPayload)};
}

std::uint32_t video_rtp_time(PacerClock::time_point start, PacerClock::time_point at) {
  if (at < start) return 0;
  return wrap(std::round(seconds_since(start, at) * 90000.0));
}

std::uint32_t audio_rtp_time(PacerClock::time_point start, PacerClock::time_point at) {
  if (at < start) return 0;
  return wrap(std::trunc(seconds_since(start, at) * 48000.0));
}

PacerClock::time_point next_tick(PacerClock::time_point due, PacerClock::time_point taken,
                                 PacerClock::duration period) {
  // With a 20 ms period and a tick due at 100 ms, taking it at 104 ms keeps the grid and gives 120
  // ms; taking it at 106 ms gives 126 ms, so missed ticks are not made up in a burst.
  return taken - due > kLateTick ? taken + period : due + period;
}

Pacer::Pacer(std::uint32_t bitrate_kbps, models::StreamProfile profile, PacerClock::time_point start)
    : rates_(pacer_rates(bitrate_kbps, profile)),
      level_(rates_.capacity),
      last_refill_(start),
      last_report_(start) {}

Pacer::Intake Pacer::queue_access_unit(std::vector<std::vector<std::uint8_t>> payloads,
                                       std::uint32_t rtp_timestamp, bool keyframe, std::size_t size) {
  if (payloads.empty()) return Intake::dropped;
  std::size_t total = 0;
  for (const auto& p : payloads) total += p.size();
  const double share = static_cast<double>(total) / rates_.capacity;
  if (keyframe)
    logger().debug(
        "screenshare: keyframe queued for paced send — {} bytes, {} RTP payloads, {:.0f}% of the pacer's "
        "burst "
        "budget",
        size, payloads.size(), share * 100.0);
  else if (share > 0.5)
    logger().warn(
        "screenshare: large predicted frame queued for paced send — {} bytes, {} RTP payloads, {:.0f}% of "
        "the "
        "pacer's burst budget",
        size, payloads.size(), share * 100.0);
  Intake intake = Intake::queued;
  // Only the frames queued before are dropped; the new one is queued even after a flush. The
  // caller has to act on flushed by asking for a keyframe.
  if (queue_.size() + payloads.size() > kMaxBacklog) {
    logger().warn(
        "screenshare: send pacing backlog exceeded {} packets ({} queued) — dropping backlog and forcing a "
        "keyframe",
        kMaxBacklog, queue_.size());
    queue_.clear();
    intake = Intake::flushed;
  }
  // The last payload carries the marker that ends the frame, and all of them share one timestamp.
  // The early return for an empty list keeps this subtraction from wrapping.
  const std::size_t last = payloads.size() - 1;
  for (std::size_t i = 0; i < payloads.size(); ++i)
    queue_.push_back(PacedPacket{std::move(payloads[i]), i == last, rtp_timestamp});
  if (frames_++ == 0)
    logger().info("screenshare: first encoded frame queued for paced send");
  else if (frames_ % kCountEvery == 0)
    logger().debug("screenshare: {} frames queued so far", frames_);
  return intake;
}

void Pacer::tick(PacerClock::time_point now, const std::function<void(PacedPacket&&)>& send) {
  const double elapsed_ms =
      now > last_refill_ ? std::chrono::duration<double, std::milli>(now - last_refill_).count() : 0.0;
  // At 1430 bytes per millisecond, a tick 2 ms after the last adds 2860 bytes. The cap keeps an
  // idle spell from saving up more than one full burst.
  level_ = std::min(level_ + elapsed_ms * rates_.send_rate, rates_.capacity);
  last_refill_ = now;
  for (std::size_t i = 0; i < kPacketsPerTick && !queue_.empty(); ++i) {
    const auto length = static_cast<double>(queue_.front().payload.size());
    // Smaller packets behind it wait too, which keeps the sequence in order.
    if (length > level_) break;  // never split: it waits for a later tick
    level_ -= length;
    bytes_sent_ += queue_.front().payload.size();
    PacedPacket packet = std::move(queue_.front());
    queue_.pop_front();
    send(std::move(packet));
  }
}

void Pacer::report(PacerClock::time_point now) {
  if (now - last_report_ < kReportEvery) return;
  std::uint64_t queued_bytes = 0;
  for (const auto& p : queue_) queued_bytes += p.payload.size();
  const double queued_ms = rates_.send_rate > 0 ? static_cast<double>(queued_bytes) / rates_.send_rate : 0.0;
  // The early return guarantees at least 2 s here, so the division never meets zero.
  const double sent_kbps = static_cast<double>(bytes_sent_) * 8.0 / 1000.0 / seconds_since(last_report_, now);
  // Bytes per millisecond times 8 is kbps: 1430 becomes 11440.
  const double ceiling_kbps = rates_.send_rate * 8.0;
  if (queue_.size() <= kReportWarnAbove)
    logger().info(
        "screenshare send: pacing backlog {} packets (~{:.0f}ms), sending {:.0f}/{:.0f} kbps, bucket "
        "{:.0f}/{:.0f} "
        "bytes",
        queue_.size(), queued_ms, sent_kbps, ceiling_kbps, level_, rates_.capacity);
  else
    logger().warn(
        "screenshare send: pacing backlog {} packets (~{:.0f}ms of queued video), sending {:.0f} kbps of a "
        "{:.0f} kbps ceiling — encoder is outpacing the paced send rate",
        queue_.size(), queued_ms, sent_kbps, ceiling_kbps);
  bytes_sent_ = 0;
  last_report_ = now;
}

}  // namespace kestrune::screenshare::send
