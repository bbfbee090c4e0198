#pragma once
// The share's video pacer, without I/O or clock of its own: access units go
// in as RTP payloads, and a token bucket filled at a rate set by the share's
// bitrate and profile lets them out at most four per 1 ms tick, so a large
// frame leaves as a steady stream instead of one burst. A backlog that would
// pass 400 packets is thrown away whole and a keyframe asked for. The caller
// gives every instant, so tests run it on a virtual clock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "models/stream.hpp"

namespace kestrune::screenshare::send {

using PacerClock = std::chrono::steady_clock;

// One RTP payload waiting to leave.
struct PacedPacket {
  std::vector<std::uint8_t> payload;  // at most kMaxPayload bytes
  bool marker = false;                // the last payload of its access unit
  std::uint32_t rtp_timestamp = 0;    // 90 kHz; shared by the access unit's payloads
};

inline constexpr std::size_t kMaxPayload = 1200;  // of an RTP payload from the H.264 packetiser
inline constexpr std::size_t kMaxBacklog = 400;
inline constexpr std::size_t kPacketsPerTick = 4;
inline constexpr std::chrono::milliseconds kPacingPeriod{1};
inline constexpr std::chrono::milliseconds kAudioPeriod{20};

// The bucket's rate (bytes per millisecond) and its capacity (bytes).
struct PacerRates {
  double send_rate = 0;
  double capacity = 0;
  bool operator==(const PacerRates&) const = default;
};
[[nodiscard]] PacerRates pacer_rates(std::uint32_t bitrate_kbps, models::StreamProfile profile);

// RTP times from the share's start: 90 kHz rounded for video, 48 kHz
// truncated for audio, both modulo 2^32 and 0 before the start.
[[nodiscard]] std::uint32_t video_rtp_time(PacerClock::time_point start, PacerClock::time_point at);
[[nodiscard]] std::uint32_t audio_rtp_time(PacerClock::time_point start, PacerClock::time_point at);

// The next due time of a periodic timer whose tick due at `due` was taken at
// `taken`: on the period grid, unless the tick was more than 5 ms late.
[[nodiscard]] PacerClock::time_point next_tick(PacerClock::time_point due, PacerClock::time_point taken,
                                               PacerClock::duration period);

class Pacer {
 public:
  Pacer(std::uint32_t bitrate_kbps, models::StreamProfile profile, PacerClock::time_point start);

  enum class Intake : std::uint8_t { dropped, queued, flushed };
  // Queues the payloads of one access unit (`size`: its length in bytes).
  // `dropped`: no payloads, nothing counted; `flushed`: the backlog was
  // discarded first and the caller must ask the encoder for a keyframe.
  Intake queue_access_unit(std::vector<std::vector<std::uint8_t>> payloads, std::uint32_t rtp_timestamp,
                           bool keyframe, std::size_t size);

  // One pacing tick at `now`: refill, then up to four packets to `send` in
  // order while the bucket holds each one whole.
  void tick(PacerClock::time_point now, const std::function<void(PacedPacket&&)>& send);
  // The statistics line, at most every 2 s, after a pacing tick.
  void report(PacerClock::time_point now);

  [[nodiscard]] bool empty() const { return queue_.empty(); }
  [[nodiscard]] std::size_t queued() const { return queue_.size(); }
  [[nodiscard]] double level() const { return level_; }
  [[nodiscard]] const PacerRates& rates() const { return rates_; }
  [[nodiscard]] std::uint64_t frames_queued() const { return frames_; }

 private:
  PacerRates rates_;
  double level_;
  PacerClock::time_point last_refill_;
  PacerClock::time_point last_report_;
  std::deque<PacedPacket> queue_;
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace kestrune::screenshare::send
