/*
 * Folds the transports' latest reports into one statistics record per tick. The record methods
 * only store, while tick works out bit rates from how far the byte totals moved since the previous
 * tick, then saves the totals and time for the next one. Each tick therefore changes the state the
 * next one depends on.
 */
#include "voice/stats.hpp"

#include <algorithm>

namespace kestrune::voice {

void StatsAcc::record_send(const rtc::rtc_event::EgressStats& record) {
  egress = record;
  // A report without a round trip or loss keeps the earlier reading, so tick still has the last
  // known value to give.
  if (record.rtt)
    last_rtt_ms = static_cast<float>(std::chrono::duration<double>(*record.rtt).count() * 1000.0);
  if (record.loss) last_loss = *record.loss;
}

models::VoiceNetStats StatsAcc::tick(rt::Instant now) {
  const double elapsed = last_tick ? std::chrono::duration<double>(now - *last_tick).count() : 0.0;
  const std::uint64_t sent = egress ? egress->bytes : 0;
  std::uint64_t received = 0;
  for (const auto& [mid, r] : ingress) received += r.bytes;
  models::VoiceNetStats s;
  // On the first tick nothing has elapsed, so the rates keep their defaults and nothing is divided
  // by zero.
  if (elapsed > 0) {
    const auto rate = [&](std::uint64_t total, std::uint64_t prev) {
      // Going from 10000 to 20000 bytes in 1 s gives 10000 * 8 / 1000 / 1 = 80 kbps. A total that
      // fell, as when a stream leaves the map, gives 0 instead of wrapping the unsigned
      // difference.
      return total > prev ? static_cast<float>(static_cast<double>(total - prev) * 8.0 / 1000.0 / elapsed)
                          : 0.0f;
    };
    s.send_kbps = rate(sent, prev_sent_bytes);
    s.recv_kbps = rate(received, prev_recv_bytes);
  }
  prev_sent_bytes = sent;
  prev_recv_bytes = received;
  last_tick = now;
  s.rtt_ms = last_rtt_ms;
  s.send_loss = last_loss;
  if (egress) {
    s.send_packets = egress->packets;
    if (egress->remote_jitter) s.send_jitter_ms = static_cast<float>(*egress->remote_jitter) / 48.0f;
  }
  double loss_sum = 0;
  int loss_count = 0;
  for (const auto& [mid, r] : ingress) {
    if (r.loss) {
      loss_sum += *r.loss;
      ++loss_count;
    }
    const float jitter = static_cast<float>(r.jitter) / 48.0f;
    // Jitter reports the worst stream, whereas loss below is averaged over the streams that
    // reported one.
    s.recv_jitter_ms = s.recv_jitter_ms ? std::max(*s.recv_jitter_ms, jitter) : jitter;
    s.recv_packets += r.packets;
  }
  if (loss_count > 0) s.recv_loss = static_cast<float>(loss_sum / loss_count);
  s.recv_streams = ingress.size();
  return s;
}

}  // namespace kestrune::voice
