#include "media/jitter.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestrune::media {

namespace {

constexpr std::size_t kMaxPayload = 1500;
constexpr std::size_t kStretch = 240;  // 5 ms, the step of compression and stretching
constexpr std::size_t kFade = 48;      // 1 ms cross-fade at a splice
constexpr std::uint32_t kConcealLimit = 48000;
constexpr std::uint32_t kConcealFade = 4800;  // after 1 s without packets: silence, then buffer anew

// Wrapping comparison of RTP timestamps.
bool ts_before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

Result<std::unique_ptr<JitterBuffer>> JitterBuffer::create(const JitterConfig& config) {
  if (config.sample_rate != kRate || config.channels != 1) return fail("only 48000 Hz mono is supported");
  if (config.min_delay_ms > config.max_delay_ms) return fail("minimum delay above maximum delay");
  if (config.bypass) return fail("bypass is not supported");
  if (config.frame_samples == 0 || config.frame_samples > kFrame20 || config.capacity == 0)
    return fail("unsupported frame size or capacity");
  return std::unique_ptr<JitterBuffer>(new JitterBuffer(config));
}

JitterBuffer::JitterBuffer(const JitterConfig& config) : config_(config), slots_(config.capacity) {
  for (auto& slot : slots_) slot.payload.reserve(kMaxPayload);
  ring_.assign(kMaxDecoded * 2 + kFrame20 * 4, 0.0f);
  ring_voice_.assign(ring_.size(), 0);
  scratch_.assign(kMaxDecoded, 0.0f);
  target_ms_ = preferred_ms_ = config.min_delay_ms;
}

void JitterBuffer::register_decoder(std::uint8_t payload_type, std::unique_ptr<AudioDecoder> decoder) {
  decoders_[payload_type] = std::move(decoder);
}

JitterBuffer::Slot* JitterBuffer::earliest() {
  Slot* best = nullptr;
  for (auto& slot : slots_)
    if (slot.used && (best == nullptr || ts_before(slot.timestamp, best->timestamp))) best = &slot;
  return best;
}

JitterBuffer::Slot* JitterBuffer::find(std::uint32_t timestamp) {
  for (auto& slot : slots_)
    if (slot.used && slot.timestamp == timestamp) return &slot;
  return nullptr;
}

std::size_t JitterBuffer::buffered_packets() const {
  return static_cast<std::size_t>(std::ranges::count_if(slots_, [](const Slot& s) { return s.used; }));
}

double JitterBuffer::level_ms() const {
  return static_cast<double>(buffered_packets()) * 20.0 + static_cast<double>(ring_size_) / 48.0;
}

void JitterBuffer::update_target(const JitterPacket& packet) {
  if (!have_first_) {
    have_first_ = true;
    first_arrival_ = packet.arrival;
    first_ts_ = packet.timestamp;
  }
  const double arrival_ms =
      std::chrono::duration<double, std::milli>(packet.arrival - first_arrival_).count();
  const double media_ms = static_cast<double>(static_cast<std::int32_t>(packet.timestamp - first_ts_)) / 48.0;
  transit_[transit_next_] = arrival_ms - media_ms;
  transit_next_ = (transit_next_ + 1) % transit_.size();
  transit_count_ = std::min(transit_count_ + 1, transit_.size());
  double lo = transit_[0], hi = transit_[0];
  for (std::size_t i = 0; i < transit_count_; ++i) {
    lo = std::min(lo, transit_[i]);
    hi = std::max(hi, transit_[i]);
  }
  // The spread of transit times plus one packet covers the jitter seen lately.
  preferred_ms_ = (hi - lo) + 20.0;
  target_ms_ = std::clamp(preferred_ms_, static_cast<double>(config_.min_delay_ms),
                          static_cast<double>(config_.max_delay_ms));
}

void JitterBuffer::note_arrival_level(std::uint32_t timestamp) {
  // The play position is where the decoded samples still waiting begin.
  const std::uint32_t position = next_ts_ - static_cast<std::uint32_t>(ring_size_);
  const auto ahead = static_cast<std::int32_t>(timestamp + static_cast<std::uint32_t>(kFrame20) - position);
  arrival_levels_[arrival_next_] = static_cast<double>(ahead) / 48.0;
  arrival_next_ = (arrival_next_ + 1) % arrival_levels_.size();
  arrival_count_ = std::min(arrival_count_ + 1, arrival_levels_.size());
}

void JitterBuffer::shift_arrival_levels(double ms) {
  for (std::size_t i = 0; i < arrival_count_; ++i) arrival_levels_[i] += ms;
}

std::optional<JitterBuffer::ArrivalLevel> JitterBuffer::arrival_level() const {
  if (arrival_count_ == 0) return std::nullopt;
  std::array<double, 16> sorted{};
  std::copy_n(arrival_levels_.begin(), arrival_count_, sorted.begin());
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(arrival_count_));
  return ArrivalLevel{sorted[arrival_count_ / 2], sorted[0]};
}

Result<void> JitterBuffer::insert(const JitterPacket& packet) {
  if (!decoders_.contains(packet.payload_type))
    return fail(fmt::format("no decoder for payload type {}", packet.payload_type));
  if (packet.payload.size() > kMaxPayload)
    return fail(fmt::format("packet of {} bytes is too large", packet.payload.size()));
  if (have_sequence_) {
    const auto ahead = static_cast<std::int16_t>(packet.sequence - highest_sequence_);
    if (ahead < 0) {
      ++counters_.reordered;
      counters_.max_reorder_distance = std::max<std::uint32_t>(counters_.max_reorder_distance, -ahead);
    } else {
      highest_sequence_ = packet.sequence;
    }
  } else {
    have_sequence_ = true;
    highest_sequence_ = packet.sequence;
  }
  if (playing_ && static_cast<std::int32_t>(packet.timestamp - next_ts_) < -480) {
    ++counters_.late;
    note_arrival_level(packet.timestamp);  // late packets are what says the delay is too short
    return {};
  }
  if (find(packet.timestamp) != nullptr) {
    ++counters_.duplicates;
    return {};
  }
  update_target(packet);
  Slot* slot = nullptr;
  for (auto& s : slots_)
    if (!s.used) {
      slot = &s;
      break;
    }
  if (slot == nullptr) {  // full: the oldest packet makes room
    slot = earliest();
    ++counters_.overflows;
  }
  slot->used = true;
  slot->timestamp = packet.timestamp;
  slot->payload_type = packet.payload_type;
  slot->arrival = packet.arrival;
  slot->payload.assign(packet.payload.begin(), packet.payload.end());
  ++counters_.received;
  if (playing_) note_arrival_level(packet.timestamp);
  return {};
}

void JitterBuffer::push_decoded(std::span<const float> samples, bool voice) {
  for (float s : samples) {
    if (ring_size_ == ring_.size()) break;  // cannot happen with one packet per pull
    const std::size_t at = (ring_head_ + ring_size_) % ring_.size();
    ring_[at] = s;
    ring_voice_[at] = voice ? 1 : 0;
    ++ring_size_;
  }
}

void JitterBuffer::conceal() {
  std::size_t n = 0;
  auto decoder = decoders_.find(last_payload_type_);
  if (have_payload_type_ && decoder != decoders_.end()) {
    if (auto r = decoder->second->decode({}, scratch_)) n = *r;
  }
  if (n == 0) {
    n = kFrame20;
    std::fill_n(scratch_.begin(), n, 0.0f);
  }
  if (concealed_run_ == 0) ++counters_.concealment_events;
  // Concealment fades out over its first 100 ms: a stopped sender goes quiet.
  for (std::size_t i = 0; i < n; ++i) {
    const float fade = 1.0f - static_cast<float>(concealed_run_ + i) / static_cast<float>(kConcealFade);
    scratch_[i] *= fade > 0 ? fade : 0.0f;
  }
  concealed_run_ += static_cast<std::uint32_t>(n);
  counters_.concealed_samples += n;
  push_decoded(std::span<const float>(scratch_.data(), n), false);
  next_ts_ += static_cast<std::uint32_t>(n);
}

Result<void> JitterBuffer::decode_next(AudioInstant now) {
  // Senders stamp packets with the time they leave, so timestamps need not
  // fall exactly on 960-sample steps: the earliest packet within half a
  // frame of the play position is next; one further out is a gap.
  constexpr std::int32_t kSlack = 480;
  for (auto& slot : slots_)
    if (slot.used && static_cast<std::int32_t>(slot.timestamp - next_ts_) < -kSlack) {
      slot.used = false;
      ++counters_.late;
    }
  Slot* slot = earliest();
  if (slot != nullptr) {
    const auto ahead = static_cast<std::int32_t>(slot->timestamp - next_ts_);
    // A jump far ahead (the sender paused or restarted): continue from there.
    if (ahead > static_cast<std::int32_t>(config_.max_delay_ms * 48)) {
      next_ts_ = slot->timestamp;
      arrival_count_ = arrival_next_ = 0;  // levels measured against the old play position
    } else if (ahead > kSlack)
      slot = nullptr;
  }
  if (slot == nullptr) {
    conceal();
    return {};
  }
  auto decoder = decoders_.find(slot->payload_type);
  slot->used = false;
  next_ts_ = slot->timestamp;
  if (decoder == decoders_.end()) {
    conceal();
    return {};
  }
  last_payload_type_ = slot->payload_type;
  have_payload_type_ = true;
  wait_sum_ms_ += std::chrono::duration<double, std::milli>(now - slot->arrival).count();
  ++wait_count_;
  auto n = decoder->second->decode(slot->payload, scratch_);
  if (!n || *n == 0) {
    conceal();
    return {};
  }
  concealed_run_ = 0;
  push_decoded(std::span<const float>(scratch_.data(), *n), true);
  next_ts_ += static_cast<std::uint32_t>(*n);
  return {};
}

Result<JitterFrame> JitterBuffer::pull(std::span<float> out, AudioInstant now) {
  const std::size_t want = config_.frame_samples;
  if (out.size() < want) return fail("output frame too small");
  if (!playing_) {
    Slot* first = earliest();
    if (first != nullptr && level_ms() >= target_ms_) {
      playing_ = true;
      next_ts_ = first->timestamp;
      concealed_run_ = 0;
      // What is buffered at the start stands for the first arrival: a backlog after a stall is compressed.
      arrival_count_ = arrival_next_ = 0;
      arrival_levels_[arrival_next_++] = level_ms();
      arrival_count_ = 1;
    } else {
      std::fill_n(out.begin(), want, 0.0f);
      counters_.output_samples += want;
      return JitterFrame{want, false};
    }
  }
  while (ring_size_ < want) KESTRUNE_TRY(decode_next(now));
  // Long silence from the sender (nothing buffered, concealing for a second): start over.
  if (concealed_run_ >= kConcealLimit && buffered_packets() == 0) {
    playing_ = false;
    arrival_count_ = arrival_next_ = 0;
    ring_size_ = 0;
    concealed_run_ = 0;
    std::fill_n(out.begin(), want, 0.0f);
    counters_.output_samples += want;
    return JitterFrame{want, false};
  }
  // Steer the arrival level (the median of recent arrivals) into [target, target + 10 ms] by 5 ms
  // splices with a short cross-fade; never compress while the latest arrivals have less than 10 ms
  // to spare, and stretch, concealment too, while packets come after their turn.
  const auto level = arrival_level();
  const bool late = level && level->least < 20.0;
  if (level && level->median > target_ms_ + 10.0 && level->least > 30.0 &&
      ring_size_ >= want + kStretch + kFade) {
    // Compress: blend the samples after the cut into those before it.
    for (std::size_t i = 0; i < kFade; ++i) {
      const float w = static_cast<float>(i) / kFade;
      auto& a = ring_[(ring_head_ + i) % ring_.size()];
      const float b = ring_[(ring_head_ + kStretch + i) % ring_.size()];
      a = a * (1 - w) + b * w;
    }
    for (std::size_t i = kFade; i + kStretch < ring_size_; ++i) {
      ring_[(ring_head_ + i) % ring_.size()] = ring_[(ring_head_ + i + kStretch) % ring_.size()];
      ring_voice_[(ring_head_ + i) % ring_.size()] = ring_voice_[(ring_head_ + i + kStretch) % ring_.size()];
    }
    ring_size_ -= kStretch;
    counters_.accelerate_samples += kStretch;
    shift_arrival_levels(-5.0);
  } else if (level && (level->median < target_ms_ || late) && ring_size_ >= kStretch &&
             ring_size_ + kStretch <= ring_.size() && (concealed_run_ == 0 || late)) {
    // Stretch: repeat the first 5 ms once, ahead of the rest.
    for (std::size_t i = ring_size_; i-- > 0;) {
      ring_[(ring_head_ + i + kStretch) % ring_.size()] = ring_[(ring_head_ + i) % ring_.size()];
      ring_voice_[(ring_head_ + i + kStretch) % ring_.size()] = ring_voice_[(ring_head_ + i) % ring_.size()];
    }
    ring_size_ += kStretch;
    counters_.stretch_samples += kStretch;
    shift_arrival_levels(5.0);
  }
  bool voice = true;
  for (std::size_t i = 0; i < want; ++i) {
    const std::size_t at = (ring_head_ + i) % ring_.size();
    out[i] = ring_[at];
    voice = voice && ring_voice_[at] != 0;
  }
  ring_head_ = (ring_head_ + want) % ring_.size();
  ring_size_ -= want;
  counters_.output_samples += want;
  return JitterFrame{want, voice};
}

void JitterBuffer::flush() {
  for (auto& slot : slots_) slot.used = false;
  ring_size_ = 0;
  ++counters_.flushes;
}

void JitterBuffer::reset() {
  playing_ = false;
  ring_size_ = 0;
  concealed_run_ = 0;
  have_first_ = false;
  transit_count_ = 0;
  transit_next_ = 0;
  have_sequence_ = false;
  arrival_count_ = arrival_next_ = 0;
  target_ms_ = preferred_ms_ = config_.min_delay_ms;
}

JitterStats JitterBuffer::stats() const {
  JitterStats s = counters_;
  s.buffer_ms = level_ms();
  s.target_delay_ms = target_ms_;
  s.preferred_ms = preferred_ms_;
  s.mean_wait_ms = wait_count_ ? wait_sum_ms_ / static_cast<double>(wait_count_) : 0.0;
  if (s.output_samples > 0) {
    s.accelerate_rate_q14 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(16384, s.accelerate_samples * 16384 / s.output_samples));
    s.expand_rate_q14 = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(16384, s.concealed_samples * 16384 / s.output_samples));
  }
  return s;
}

}  // namespace kestrune::media
