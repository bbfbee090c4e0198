#pragma once
// The once-a-second statistics of a call, from what the transports report.

#include <map>
#include <optional>
#include <string>

#include "rt/clock.hpp"
#include "rtc/rtc.hpp"
#include "voice/session.hpp"

namespace kestrune::voice {

struct StatsAcc {
  std::optional<rtc::rtc_event::EgressStats> egress;
  std::optional<float> last_rtt_ms, last_loss;
  std::optional<rt::Instant> last_tick;
  std::map<std::string, rtc::rtc_event::IngressStats> ingress;
  std::uint64_t prev_sent_bytes = 0, prev_recv_bytes = 0;

  void record_send(const rtc::rtc_event::EgressStats& record);
  // Only for a mid that has a consumed stream; the caller checks.
  void record_recv(const rtc::rtc_event::IngressStats& record) { ingress[record.mid] = record; }
  [[nodiscard]] models::VoiceNetStats tick(rt::Instant now);
};

}  // namespace kestrune::voice
