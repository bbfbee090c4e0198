/*
 * Turns the peers' queued frames into device output inside a stream callback. open_playback hands
 * one Mixer to the stream, whose callback runs on_buffer for a device buffer; there sum_peers
 * draws 48 kHz samples on demand, and the position between two of them carries over to the next
 * buffer. The same samples collect in a pending list and go to the audio processor in 10 ms
 * frames.
 */
#include "media/playback.hpp"

#include <algorithm>
#include <cmath>

#include "media/mic_capture.hpp"
#include "media/trace.hpp"

namespace kestrune::media {

namespace {
constexpr std::size_t kRenderCapacity = 3840;  // 80 ms
// Room for device buffers up to two seconds without growing in the callback.
constexpr std::size_t kRenderReserve = 96000 + kRenderCapacity;
}  // namespace

// The step is the number of 48 kHz samples per device sample: 0.5 at 96 kHz, 3 at 16 kHz. The rate
// must not be 0, which open_playback checks first; a channel count of 0 becomes 1, because
// on_buffer advances by it.
Mixer::Mixer(StreamConfig config, PeerMap peers, std::shared_ptr<rt::AtomicF32> volume,
             std::shared_ptr<AudioProcessor> processor)
    : peers_(std::move(peers)),
      volume_(std::move(volume)),
      processor_(std::move(processor)),
      channels_(std::max(config.channels, 1u)),
      step_(static_cast<double>(kRate) / config.rate),
      render_pending_(kRenderReserve, 0.0f),
      render_frame_(kFrame10, 0.0f) {}

// Needs the map's lock. Without `consume` the queues keep their positions, so the next consuming
// call still gets the samples that were peeked at.
float Mixer::sum_peers(bool consume, AudioInstant now) {
  float s = 0;
  for (auto& [mid, peer] : peers_->peers) {
    refill_if_empty(mid, peer, now);
    if (peer.queue_empty()) continue;
    s += peer.front();
    if (consume) peer.pop();
  }
  return s;
}

void Mixer::on_buffer(std::span<float> out, const StreamTimes& times) {
  // The echo canceller needs the output latency; one late callback must not
  // jolt it, so the figure moves 5 % of the way per callback.
  float lat = times.io > times.callback
                  ? std::chrono::duration<float, std::milli>(times.io - times.callback).count()
                  : 0.0f;
  // The first reading is taken whole. Later, a latency of 40 ms that meets a reading of 100 ms
  // moves to 43 ms.
  latency_ms_ = latency_ms_ ? *latency_ms_ + (lat - *latency_ms_) * 0.05f : lat;
  if (processor_) {
    const double us = std::max(*latency_ms_, 0.0f) * 1000.0;
    processor_->playback_latency_us.store(us >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(us),
                                          std::memory_order_relaxed);
    processor_->latency_known.store(true, std::memory_order_relaxed);
  }
  const float v = volume_ ? volume_->load() : 1.0f;
  const auto now = AudioClock::now();
  {
    std::lock_guard lock(peers_->mutex);
    for (std::size_t at = 0; at < out.size(); at += channels_) {
      // Takes the source samples that the position has passed. At 96 kHz it runs 0, 0.5, 1, so
      // every second output takes a new one; at 16 kHz each output after the first takes three.
      while (pos_ >= 1.0) {
        const float s = sum_peers(true, now);
        prev_ = s;
        // A full list drops samples for the echo canceller only; they still play, and the callback
        // does not allocate.
        if (render_pending_len_ < render_pending_.size()) render_pending_[render_pending_len_++] = s;
        pos_ -= 1.0;
      }
      // The next sample weighs pos: at 0 (always, at 48 kHz) it is not needed, and
      // peeking would pull a peer's next frame a whole buffer before it plays.
      const float cur = pos_ > 0.0 ? sum_peers(false, now) : 0.0f;
      const double mixed = static_cast<double>(prev_) * (1.0 - pos_) + static_cast<double>(cur) * pos_;
      const float value = std::clamp(static_cast<float>(mixed) * v, -1.0f, 1.0f);
      pos_ += step_;
      for (std::size_t c = 0; c < channels_ && at + c < out.size(); ++c) out[at + c] = value;
    }
  }
  if (trace::enabled()) {
    float peak = 0;
    for (float s : out) peak = std::max(peak, std::abs(s));
    trace::mark(trace::Stage::device_out, times.io, peak);
  }
  // Far-end frames for the echo canceller, after the map lock is released.
  std::size_t done = 0;
  while (render_pending_len_ - done >= kFrame10) {
    // Volume and clamp apply here too, so the canceller gets the mix as loud as it was played.
    for (std::size_t i = 0; i < kFrame10; ++i)
      render_frame_[i] = std::clamp(render_pending_[done + i] * v, -1.0f, 1.0f);
    if (processor_) processor_->process_render(render_frame_);
    ++render_frames_;
    done += kFrame10;
  }
  if (done > 0) {
    // Less than one frame moves to the front: of 1024 pending samples, two frames go out and 64
    // wait for the next buffer.
    std::copy(render_pending_.begin() + static_cast<std::ptrdiff_t>(done),
              render_pending_.begin() + static_cast<std::ptrdiff_t>(render_pending_len_),
              render_pending_.begin());
    render_pending_len_ -= done;
  }
}

namespace {

Result<Playback> open_playback(Host& host, const models::AudioSettings& settings,
                               std::optional<PeerMap> peers, std::shared_ptr<rt::AtomicF32> output_volume,
                               std::shared_ptr<AudioProcessor> processor) {
  auto device = select_output_device(host, settings.output_device);
  if (!device) return fail("no output device");
  const auto config = KESTRUNE_TRY(device->default_output_config());
  if (config.channels == 0 || config.rate == 0) return fail("the output device reports no channels");
  PeerMap map = peers ? *peers : make_peer_map();
  auto mixer = std::make_shared<Mixer>(config, map, std::move(output_volume), std::move(processor));
  // The callback shares ownership of the mixer, which therefore lives as long as the stream holds
  // the callback.
  auto stream = KESTRUNE_TRY(device->open_output(
      config, [mixer](std::span<float> data, const StreamTimes& t) { mixer->on_buffer(data, t); },
      [](const StreamError& e) { stream_error(e, false); }));
  return Playback{std::move(map), std::move(stream)};
}

}  // namespace

Result<Playback> start_playback(Host& host, const models::AudioSettings& settings,
                                std::optional<PeerMap> peers, std::shared_ptr<rt::AtomicF32> output_volume,
                                std::shared_ptr<AudioProcessor> processor) {
  auto playback =
      open_playback(host, settings, std::move(peers), std::move(output_volume), std::move(processor));
  if (!playback) return fail(device_unavailable(false, playback.error()));
  return playback;
}

}  // namespace kestrune::media
