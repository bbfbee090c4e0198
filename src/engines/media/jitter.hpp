#pragma once
// The adaptive jitter buffer of one remote stream: packets in (from the voice
// session's thread), 10 ms frames out (from the playback thread). It keeps a
// target delay between its minimum and maximum from the spread of recent
// transit times, starts playing once that much is buffered, conceals lost
// packets with the decoder, and shortens or stretches its level by 5 ms at a
// time toward the target. The level it steers is the one packets find when
// they arrive (how much audio lies ahead of the play position up to the end
// of the packet, the median of the recent ones): measured at the pulls, the
// level also falls at the end of every talk spurt, and stretching it then
// would add delay after every pause. Storage is fixed at creation:
// pulling never allocates.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "media/device.hpp"
#include "media/opus.hpp"

namespace kestrune::media {

struct JitterConfig {
  unsigned sample_rate = kRate;
  unsigned channels = 1;
  unsigned min_delay_ms = 60;
  unsigned max_delay_ms = 300;
  bool bypass = false;  // decode on arrival; not supported
  std::size_t frame_samples = kFrame10;
  std::size_t capacity = 200;  // packets
};

struct JitterPacket {
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::uint8_t payload_type = 0;
  std::span<const std::uint8_t> payload;
  AudioInstant arrival;
  unsigned duration_ms = 20;
};

struct JitterStats {
  double buffer_ms = 0;        // what is buffered now, decoded or not
  double target_delay_ms = 0;  // where the level is steered to
  double preferred_ms = 0;     // the target before clamping
  double mean_wait_ms = 0;     // packets' mean time from arrival to decoding
  std::uint64_t received = 0;  // lifetime packets accepted
  std::uint64_t concealed_samples = 0;
  std::uint64_t concealment_events = 0;
  std::uint64_t accelerate_samples = 0;  // removed by time compression
  std::uint64_t stretch_samples = 0;     // added by time stretching
  std::uint64_t output_samples = 0;
  std::uint64_t reordered = 0;
  std::uint32_t max_reorder_distance = 0;
  std::uint64_t late = 0;  // arrived after their time had been played
  std::uint64_t duplicates = 0;
  std::uint64_t overflows = 0;
  std::uint64_t flushes = 0;
  // Lifetime rates in Q14 (16384 = 1.0) of the output.
  std::uint32_t accelerate_rate_q14 = 0;
  std::uint32_t expand_rate_q14 = 0;
};

struct JitterFrame {
  std::size_t samples = 0;
  bool voice = false;  // decoded from received packets, not concealment
};

class JitterBuffer {
 public:
  static Result<std::unique_ptr<JitterBuffer>> create(const JitterConfig& config);

  // Registers the decoder of a payload type, replacing an earlier one.
  void register_decoder(std::uint8_t payload_type, std::unique_ptr<AudioDecoder> decoder);
  // Duplicates, stale packets and reordering are absorbed; errors name the step.
  Result<void> insert(const JitterPacket& packet);
  // One output frame of `frame_samples` into `out`.
  Result<JitterFrame> pull(std::span<float> out, AudioInstant now);
  void flush();  // drops every packet
  void reset();  // back to buffering, estimators cleared

  [[nodiscard]] JitterStats stats() const;
  [[nodiscard]] const JitterConfig& config() const { return config_; }

 private:
  explicit JitterBuffer(const JitterConfig& config);
  struct Slot {
    bool used = false;
    std::uint32_t timestamp = 0;
    std::uint8_t payload_type = 0;
    AudioInstant arrival;
    std::vector<std::uint8_t> payload;  // room for the largest packet, reserved once
  };
  Slot* earliest();
  Slot* find(std::uint32_t timestamp);
  std::size_t buffered_packets() const;
  double level_ms() const;
  Result<void> decode_next(AudioInstant now);
  void conceal();
  void push_decoded(std::span<const float> samples, bool voice);
  void update_target(const JitterPacket& packet);
  void note_arrival_level(std::uint32_t timestamp);
  void shift_arrival_levels(double ms);
  struct ArrivalLevel {
    double median, least;
  };
  [[nodiscard]] std::optional<ArrivalLevel> arrival_level() const;

  JitterConfig config_;
  std::map<std::uint8_t, std::unique_ptr<AudioDecoder>> decoders_;
  std::vector<Slot> slots_;
  std::uint8_t last_payload_type_ = 0;
  bool have_payload_type_ = false;
  // Decoded samples waiting for output: a fixed ring with a voice mark each.
  std::vector<float> ring_;
  std::vector<std::uint8_t> ring_voice_;
  std::size_t ring_head_ = 0, ring_size_ = 0;
  std::vector<float> scratch_;
  bool playing_ = false;
  std::uint32_t next_ts_ = 0;        // timestamp of the next packet to decode
  std::uint32_t concealed_run_ = 0;  // samples concealed since the last decoded packet
  // Delay estimation: transit time of recent packets relative to the first.
  bool have_first_ = false;
  AudioInstant first_arrival_;
  std::uint32_t first_ts_ = 0;
  std::array<double, 100> transit_{};
  std::size_t transit_count_ = 0, transit_next_ = 0;
  double target_ms_ = 0, preferred_ms_ = 0;
  bool have_sequence_ = false;
  std::uint16_t highest_sequence_ = 0;
  // Levels found by recent arrivals while playing, in ms (moved with every splice).
  std::array<double, 16> arrival_levels_{};
  std::size_t arrival_count_ = 0, arrival_next_ = 0;
  double wait_sum_ms_ = 0;
  std::uint64_t wait_count_ = 0;
  JitterStats counters_;
};

}  // namespace kestrune::media
