/*
 * Keeps and services the remote streams that playback mixes. Packets enter a peer's jitter buffer
 * through insert_packet; refill_if_empty pulls them out as decoded 10 ms frames, updates the
 * speaking state and, once per window, runs the health check. Adding, removing and inserting lock
 * the map themselves, so they must not be called with it locked, while refill_if_empty relies on
 * its caller's lock.
 */
#include "media/peers.hpp"

#include <cmath>
#include <vector>

#include "media/audio_log.hpp"
#include "media/log.hpp"
#include "media/trace.hpp"

namespace kestrune::media {

namespace {

JitterConfig peer_config() {
  return JitterConfig{.sample_rate = kRate,
                      .channels = 1,
                      .min_delay_ms = 60,
                      .max_delay_ms = 300,
                      .bypass = false,
                      .frame_samples = kFrame10,
                      .capacity = 200};
}

void health_window(const std::string& mid, PeerBuf& peer) {
  const JitterStats s = peer.jitter->stats();
  // The totals run on across windows, so the difference is this window's share; a total that went
  // backwards counts as 0 instead of wrapping around.
  const std::uint64_t concealed =
      s.concealed_samples >= peer.last_concealed ? s.concealed_samples - peer.last_concealed : 0;
  peer.last_concealed = s.concealed_samples;
  const double expand = static_cast<double>(concealed) / 480000.0;
  const std::uint64_t received = s.received >= peer.last_received ? s.received - peer.last_received : 0;
  peer.last_received = s.received;
  const double covered = std::min(static_cast<double>(received) * 20.0 / 10000.0, 1.0);
  // Concealment is expected where no packets came. With 456000 concealed samples expand is 0.95:
  // 500 packets cover the whole 10 s and leave 0.95 unexplained, while 25 packets cover 0.05 and
  // leave about 0.
  const double unexplained = std::max(0.0, expand - (1.0 - covered));
  defer_log(
      base::log::Level::info,
      "audio: jitter buffer {}: level={:.0f}ms target={:.0f}ms preferred={:.0f}ms wait={:.1f}ms received={} "
      "accelerate={:.3f} expand={:.3f} unexplained={:.3f} lifetime_expand={:.3f} reordered={} max_reorder={} "
      "concealments={} flushes={}",
      mid, s.buffer_ms, s.target_delay_ms, s.preferred_ms, s.mean_wait_ms, received,
      s.accelerate_rate_q14 / 16384.0, expand, unexplained, s.expand_rate_q14 / 16384.0, s.reordered,
      s.max_reorder_distance, s.concealment_events, s.flushes);
  if (unexplained >= 0.9) {
    // One bad window is tolerated; the second in a row flushes, and the count restarts, so another
    // flush takes two more.
    if (++peer.stuck_windows >= 2) {
      peer.stuck_windows = 0;
      defer_log(base::log::Level::warn,
                "audio: jitter buffer {}: at least 90% of its audio has been concealment for 20s while {} "
                "packets per "
                "window arrived unused; flushing it to recover",
                mid, received);
      peer.jitter->flush();
      peer.jitter->reset();
    }
  } else {
    peer.stuck_windows = 0;
  }
}

}  // namespace

Result<void> add_peer(const PeerMap& map, const std::string& mid, std::uint8_t payload_type) {
  // Buffer and decoder are made before the lock is taken, so a failure leaves an earlier peer in
  // place and playback does not wait for the setup.
  auto jitter = JitterBuffer::create(peer_config());
  if (!jitter) return std::unexpected(jitter.error().prefixed("jitter buffer: "));
  auto decoder = KESTRUNE_TRY(make_opus_decoder());
  (*jitter)->register_decoder(payload_type, std::move(decoder));
  PeerBuf fresh;
  fresh.jitter = std::move(*jitter);
  PeerBuf old;  // dropped after the lock is released
  {
    std::lock_guard lock(map->mutex);
    auto& slot = map->peers[mid];
    old = std::move(slot);
    slot = std::move(fresh);
  }
  return {};
}

void remove_peer(const PeerMap& map, const std::string& mid) {
  // Declared before the lock, so the buffer is freed only after the unlock.
  PeerBuf old;
  std::lock_guard lock(map->mutex);
  auto found = map->peers.find(mid);
  if (found == map->peers.end()) return;
  old = std::move(found->second);
  map->peers.erase(found);
}

void insert_packet(const PeerMap& map, const std::string& mid, std::uint16_t sequence,
                   std::uint32_t timestamp, std::uint32_t ssrc, std::uint8_t payload_type,
                   std::span<const std::uint8_t> payload) {
  const std::vector<std::uint8_t> copy(payload.begin(), payload.end());
  // Taken before the lock, so that waiting for the playback callback does not look like network
  // delay.
  const auto arrival = AudioClock::now();
  std::lock_guard lock(map->mutex);
  auto found = map->peers.find(mid);
  if (found == map->peers.end()) return;
  auto r =
      found->second.jitter->insert(JitterPacket{sequence, timestamp, ssrc, payload_type, copy, arrival, 20});
  if (!r) audio_logger.warn("audio: jitter buffer insert for {} failed: {}", mid, r.error().message());
}

void refill_if_empty(const std::string& mid, PeerBuf& peer, AudioInstant now) {
  if (!peer.queue_empty()) return;
  std::array<float, kFrame10> frame;
  auto pulled = peer.jitter->pull(frame, now);
  if (!pulled) {
    defer_log(base::log::Level::warn, "audio: jitter buffer pull for {} failed: {}", mid,
              pulled.error().message());
    return;
  }
  double sum = 0;
  for (std::size_t i = 0; i < pulled->samples; ++i) {
    // The level is measured before the gain, so turning a peer down does not change whether it
    // counts as speaking.
    sum += static_cast<double>(frame[i]) * frame[i];
    peer.queue[i] = frame[i] * peer.gain;
  }
  peer.queue_pos = 0;
  peer.queue_len = pulled->samples;
  const double rms = pulled->samples ? std::sqrt(sum / static_cast<double>(pulled->samples)) : 0.0;
  trace::mark(trace::Stage::pulled, now, static_cast<float>(rms));
  if (pulled->samples > 0 && pulled->voice && static_cast<float>(rms) >= kSpeakingRms) {
    peer.quiet_frames = 0;
    peer.speaking = true;
  } else {
    // Stopping at the maximum keeps the count from wrapping to 0, which would show a silent peer
    // as speaking. After speech, quiet frames 1 to 30 keep the flag and the 31st clears it.
    if (peer.quiet_frames != UINT32_MAX) ++peer.quiet_frames;
    peer.speaking = peer.quiet_frames < 31;
  }
  if (++peer.window_frames >= kHealthWindowFrames) {
    peer.window_frames = 0;
    health_window(mid, peer);
  }
}

}  // namespace kestrune::media
