/*
 * Carries datagrams between an rtc::Rtc and a real UDP socket, with no thread of its own: nothing
 * moves until pump() is called. introduce() crosses the credentials of two endpoints and starts
 * DTLS, and pump_until() then gives endpoints turns until a condition holds. Loss and reordering
 * act only on the way out, in pump(), before send().
 */
#include "support/rtc_endpoint.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "rtc/candidate.hpp"

namespace kestrune::testing {

RtcEndpoint::RtcEndpoint(std::unique_ptr<rtc::Rtc> rtc) : rtc_(std::move(rtc)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  sockaddr_storage storage{};
  // Port 0 lets the kernel pick a free port, so the real address is known only after getsockname()
  // below.
  auto length = rtc::Address::v4(127, 0, 0, 1, 0).to_sockaddr(&storage);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) throw std::runtime_error("bind");
  socklen_t size = sizeof storage;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size);
  address_ = *rtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&storage));
}

RtcEndpoint::~RtcEndpoint() {
  if (fd_ >= 0) ::close(fd_);
}

void RtcEndpoint::impair(double loss, double reorder, unsigned seed) {
  loss_ = loss;
  reorder_ = reorder;
  rng_.seed(seed);
}

void RtcEndpoint::send(rtc::Transmit t) {
  sockaddr_storage storage{};
  auto length = t.destination.to_sockaddr(&storage);
  ::sendto(fd_, t.bytes.data(), t.bytes.size(), 0, reinterpret_cast<sockaddr*>(&storage), length);
  ++sent;
}

void RtcEndpoint::pump() {
  auto now = std::chrono::steady_clock::now();
  std::uint8_t buffer[2000];
  for (;;) {
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    auto n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    // The socket does not block, so an empty queue ends the loop with -1. An empty datagram gives
    // 0 and is still passed on.
    if (n < 0) break;
    auto source = rtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
    if (rtc_ && source)
      rtc_->handle_input(now, *source, address_, std::span(buffer, static_cast<std::size_t>(n)));
  }
  if (!rtc_) return;
  if (auto at = rtc_->poll_timeout(); at && *at <= now) rtc_->handle_timeout(now);
  std::uniform_real_distribution<double> chance(0, 1);
  while (auto t = rtc_->poll_transmit()) {
    // Sends held back earlier go out after a few others.
    for (auto it = held_.begin(); it != held_.end();) {
      // The count falls for each datagram polled, dropped ones too, before that one's own fate is
      // drawn. Held with 2, A lets B pass and leaves just ahead of C.
      if (--it->after <= 0) {
        send(std::move(it->transmit));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    if (loss_ > 0 && chance(rng_) < loss_) {
      ++dropped;
      continue;
    }
    if (reorder_ > 0 && chance(rng_) < reorder_) {
      ++held;
      // The remainder is 0 to 2, so the count starts at 1 to 3.
      held_.push_back({std::move(*t), 1 + static_cast<int>(rng_() % 3)});
      continue;
    }
    send(std::move(*t));
  }
  while (auto e = rtc_->poll_event()) events.push_back(std::move(*e));
}

bool introduce(RtcEndpoint& a, RtcEndpoint& b, bool b_pins_a) {
  rtc::Rtc& ra = a.rtc();
  rtc::Rtc& rb = b.rtc();
  ra.set_controlling(true);
  bool ok = ra.add_local_candidate(rtc::host_candidate(a.address())).has_value();
  // The call stands before `&& ok` so that this step still runs when an earlier one was refused.
  ok = rb.add_local_candidate(rtc::host_candidate(b.address())).has_value() && ok;
  ra.set_remote_credentials(rb.local_credentials().ufrag, rb.local_credentials().pwd);
  rb.set_remote_credentials(ra.local_credentials().ufrag, ra.local_credentials().pwd);
  ra.set_remote_fingerprint(rb.local_fingerprint());
  if (b_pins_a) rb.set_remote_fingerprint(ra.local_fingerprint());
  ok = ra.start_dtls(true).has_value() && ok;
  return rb.start_dtls(false).has_value() && ok;
}

bool pump_until(std::vector<RtcEndpoint*> endpoints, const std::function<bool()>& done,
                std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested only after a full round of pumping; with a limit of zero the result is
  // false without asking done().
  while (std::chrono::steady_clock::now() < end) {
    for (auto* e : endpoints) e->pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace kestrune::testing
