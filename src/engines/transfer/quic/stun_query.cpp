#include "transfer/quic/stun_query.hpp"

#include <sys/socket.h>
#include <array>
#include <cerrno>

#include <poll.h>

#include "rtc/stun.hpp"

namespace kestrune::transfer::quic {

std::optional<rtc::Address> query_stun(int fd, const rtc::Address& server) {
  const auto transaction = rtc::stun::random_transaction_id();
  const auto request = rtc::stun::binding_request(transaction);
  alignas(8) std::array<std::uint8_t, 128> to{};
  const auto to_len = server.to_sockaddr(to.data());
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + kStunTotal;
  auto next_send = start;
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    if (now >= next_send) {
      (void)::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(to.data()),
                     to_len);
      next_send += kStunResend;
    }
    auto until = std::min(deadline, next_send);
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(wait_ms, 1)));
    if (ready <= 0) continue;
    alignas(8) std::array<std::uint8_t, 128> from{};
    socklen_t from_len = sizeof from;
    auto n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                        reinterpret_cast<sockaddr*>(from.data()), &from_len);
    if (n <= 0) continue;
    auto sender = rtc::Address::from_sockaddr(reinterpret_cast<const sockaddr*>(from.data()));
    // Only the server itself may answer: the same address and port.
    if (!sender || sender->family != server.family || sender->ip != server.ip || sender->port != server.port)
      continue;
    if (auto mapped = rtc::stun::read_binding_answer(
            std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), transaction))
      return mapped;
  }
}

}  // namespace kestrune::transfer::quic
