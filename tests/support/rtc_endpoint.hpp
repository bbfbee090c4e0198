#pragma once
// One real-time connection on a loopback UDP socket, driven by the test's own
// loop: datagrams in, timers, datagrams out through a hook that can drop,
// hold back (reorder) or pass each one. Events are collected for the test.

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "rtc/rtc.hpp"

namespace kestrune::testing {

class RtcEndpoint {
 public:
  // Binds 127.0.0.1 on a free port; `rtc` is made by the test.
  explicit RtcEndpoint(std::unique_ptr<rtc::Rtc> rtc = nullptr);
  ~RtcEndpoint();
  RtcEndpoint(const RtcEndpoint&) = delete;
  RtcEndpoint& operator=(const RtcEndpoint&) = delete;

  [[nodiscard]] const rtc::Address& address() const { return address_; }
  [[nodiscard]] rtc::Rtc& rtc() { return *rtc_; }
  void set_rtc(std::unique_ptr<rtc::Rtc> rtc) { rtc_ = std::move(rtc); }

  // Loss and reordering of what this endpoint sends: each datagram is
  // dropped with `loss`, else held back one to three sends with `reorder`.
  void impair(double loss, double reorder, unsigned seed);

  // One turn: read what arrived, run due timers, send what is queued.
  void pump();

  std::vector<rtc::RtcEvent> events;
  std::uint64_t sent = 0, dropped = 0, held = 0;

 private:
  void send(rtc::Transmit transmit);

  int fd_ = -1;
  rtc::Address address_;
  std::unique_ptr<rtc::Rtc> rtc_;
  double loss_ = 0, reorder_ = 0;
  std::mt19937 rng_;
  struct Held {
    rtc::Transmit transmit;
    int after;
  };
  std::vector<Held> held_;
};

// Makes `a` and `b` one pair on loopback: a controls and is the DTLS client,
// each knows the other's credentials and fingerprint (b pins a's only when
// `b_pins_a`). The media and the remote candidates stay with the caller, as
// their order is often what a test is about. False when a step is refused.
[[nodiscard]] bool introduce(RtcEndpoint& a, RtcEndpoint& b, bool b_pins_a = true);

// Pumps the endpoints until `done` holds or `limit` passes; true when done.
bool pump_until(std::vector<RtcEndpoint*> endpoints, const std::function<bool()>& done,
                std::chrono::milliseconds limit);

}  // namespace kestrune::testing
