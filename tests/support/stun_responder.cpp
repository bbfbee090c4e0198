#include "support/stun_responder.hpp"

#include <array>

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtc/stun.hpp"

namespace kestrune::testing {

namespace {

int bound_udp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

rtc::Address local_of(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return *rtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&s));
}

}  // namespace

StunResponder::StunResponder(Mode mode) : mode_(mode), fd_(bound_udp()), other_fd_(bound_udp()) {
  address_ = local_of(fd_);
  thread_ = std::thread([this] { serve(); });
}

StunResponder::~StunResponder() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
  ::close(other_fd_);
}

int StunResponder::settled_requests() const {
  // A datagram sent to the responder is in its queue once sendto returned;
  // the queue is read before the flag, which is set before the queue drops it.
  for (;;) {
    int queued = 0;
    ::ioctl(fd_, FIONREAD, &queued);
    if (queued == 0 && !reading_) return requests_.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void StunResponder::serve() {
  std::array<std::uint8_t, 1500> buf{};
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    // Taken while the datagram is still queued, so that settled_requests()
    // never sees neither the queue nor this loop holding it.
    reading_ = true;
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    auto n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    auto request = n <= 0 ? std::nullopt
                          : rtc::stun::Message::parse(
                                std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    if (request) ++requests_;
    reading_ = false;
    if (!request) continue;
    if (mode_ == Mode::Silent) continue;
    auto mapped = *rtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
    if (mode_ == Mode::WrongMapped) mapped = rtc::Address::v4(203, 0, 113, 7, 4242);
    auto answer = rtc::stun::Builder(rtc::stun::message_type(rtc::stun::kBinding, rtc::stun::Class::success),
                                     request->transaction_id())
                      .add_xor_address(rtc::stun::attr::xor_mapped_address, mapped)
                      .finish(std::nullopt, false);
    int out = mode_ == Mode::WrongPort ? other_fd_ : fd_;
    (void)::sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

}  // namespace kestrune::testing
