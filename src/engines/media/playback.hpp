#pragma once
// Playback: one output stream whose callback pulls 10 ms frames from every
// peer of the PeerMap, sums them, resamples the 48 kHz mix to the device rate
// by linear interpolation, applies the output volume and clamps, writes the
// value into every channel, and feeds the mix to the echo canceller as its
// far-end signal with the smoothed output latency. It holds the PeerMap lock
// for one device buffer and never allocates in the steady state.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "media/device.hpp"
#include "media/peers.hpp"
#include "media/processor.hpp"
#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"

namespace kestrune::media {

// All state of the output callback; usable without a device in tests.
class Mixer {
 public:
  Mixer(StreamConfig config, PeerMap peers, std::shared_ptr<rt::AtomicF32> volume,
        std::shared_ptr<AudioProcessor> processor);
  void on_buffer(std::span<float> interleaved, const StreamTimes& times);

  [[nodiscard]] double step() const { return step_; }
  [[nodiscard]] std::optional<float> latency_ms() const { return latency_ms_; }
  [[nodiscard]] std::size_t render_pending() const { return render_pending_len_; }
  [[nodiscard]] std::uint64_t render_frames() const { return render_frames_; }

 private:
  float sum_peers(bool consume, AudioInstant now);

  PeerMap peers_;
  std::shared_ptr<rt::AtomicF32> volume_;
  std::shared_ptr<AudioProcessor> processor_;
  unsigned channels_;
  double step_;
  double pos_ = 0;
  float prev_ = 0;
  std::optional<float> latency_ms_;
  std::vector<float> render_pending_;
  std::size_t render_pending_len_ = 0;
  std::vector<float> render_frame_;
  std::uint64_t render_frames_ = 0;
};

struct Playback {
  PeerMap peers;
  std::unique_ptr<Stream> stream;  // dropping it stops playback; the peers live on
};

// Opens `settings.output_device` of `host` (the default one when absent or
// unknown); `peers` carries the buffers over a restart.
[[nodiscard]] Result<Playback> start_playback(Host& host, const models::AudioSettings& settings,
                                              std::optional<PeerMap> peers,
                                              std::shared_ptr<rt::AtomicF32> output_volume,
                                              std::shared_ptr<AudioProcessor> processor);

}  // namespace kestrune::media
