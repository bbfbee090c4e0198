#pragma once
// The connection statistics of a call: a plain value, so that the state,
// which shows them, does not need the voice session's interface.

#include <cstdint>
#include <optional>

namespace kestrune::models {

// The connection statistics of a call, as of the last statistics tick.
struct VoiceNetStats {
  std::optional<float> rtt_ms;
  std::optional<float> send_loss;
  std::optional<float> send_jitter_ms;
  std::uint64_t send_packets = 0;
  std::optional<float> recv_loss;
  std::optional<float> recv_jitter_ms;
  std::uint64_t recv_packets = 0;
  std::uint64_t recv_streams = 0;
  float send_kbps = 0;
  float recv_kbps = 0;
  bool operator==(const VoiceNetStats&) const = default;
};

}  // namespace kestrune::models
