#pragma once
// The receive state of every remote stream a call plays, keyed by its
// receive mid: jitter buffer with its Opus decoder, one frame of decoded,
// gain-scaled samples, the gain, the speaking detector and a health window
// that flushes a buffer stuck in concealment. One mutex guards the whole map;
// the playback callback holds it for one device buffer.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "base/error.hpp"
#include "media/jitter.hpp"

namespace kestrune::media {

struct PeerBuf {
  std::unique_ptr<JitterBuffer> jitter;
  // Decoded samples not yet mixed: at most one 10 ms frame.
  std::array<float, kFrame10> queue{};
  std::size_t queue_pos = 0, queue_len = 0;
  std::uint64_t last_concealed = 0;
  std::uint64_t last_received = 0;
  float gain = 1.0f;
  std::uint32_t quiet_frames = 31;
  std::uint32_t window_frames = 0;
  std::uint32_t stuck_windows = 0;
  bool speaking = false;

  [[nodiscard]] bool queue_empty() const { return queue_pos == queue_len; }
  [[nodiscard]] float front() const { return queue[queue_pos]; }
  void pop() { ++queue_pos; }
};

struct PeerMapState {
  std::mutex mutex;
  std::unordered_map<std::string, PeerBuf> peers;
};
using PeerMap = std::shared_ptr<PeerMapState>;

[[nodiscard]] inline PeerMap make_peer_map() { return std::make_shared<PeerMapState>(); }

// A fresh PeerBuf under `mid`, replacing any earlier one.
Result<void> add_peer(const PeerMap& map, const std::string& mid, std::uint8_t payload_type);
void remove_peer(const PeerMap& map, const std::string& mid);
// One Opus payload for `mid`'s jitter buffer; an unknown mid drops it silently.
void insert_packet(const PeerMap& map, const std::string& mid, std::uint16_t sequence,
                   std::uint32_t timestamp, std::uint32_t ssrc, std::uint8_t payload_type,
                   std::span<const std::uint8_t> payload);
// With the map locked: pulls one frame when the peer's queue is empty.
void refill_if_empty(const std::string& mid, PeerBuf& peer, AudioInstant now);

// Speaking: a voiced frame at RMS 0.02 or more, then 30 frames of hold.
inline constexpr float kSpeakingRms = 0.02f;
inline constexpr std::uint32_t kHealthWindowFrames = 1000;

}  // namespace kestrune::media
