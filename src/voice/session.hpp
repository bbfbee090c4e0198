#pragma once
// The voice session's records that the interface holds. The session itself
// (SFU signalling and transports on the "voice-session" thread) comes with the
// voice engine.

#include <cstdint>

namespace kestrune::voice {

struct VoiceNetStats {
  std::uint32_t rtt_ms = 0;
  double packet_loss = 0.0;  // fraction 0..1
  std::uint32_t jitter_ms = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  bool operator==(const VoiceNetStats&) const = default;
};

}  // namespace kestrune::voice
