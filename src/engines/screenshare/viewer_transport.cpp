/*
 * Wraps non-blocking sendto and recvfrom calls on an Asio UDP socket, so that a receive loop can
 * wait in readable() and then call receive_now() until it returns none.
 */
#include "screenshare/viewer_transport.hpp"

#include <sys/socket.h>

#include "rt/asio.hpp"
#include "rtc/rtc.hpp"

namespace kestrune::screenshare::viewer {

bool send_datagram(UdpSocket& socket, const kestrune::rtc::Transmit& transmit) {
  sockaddr_storage storage{};
  const auto length = transmit.destination.to_sockaddr(&storage);
  return ::sendto(socket.native_handle(), transmit.bytes.data(), transmit.bytes.size(), MSG_DONTWAIT,
                  reinterpret_cast<sockaddr*>(&storage), length) >= 0;
}

// A failed send does not stop the drain: the loop ends when poll_transmit has nothing more to
// give.
void flush_transmits(kestrune::rtc::Rtc& connection, UdpSocket& socket) {
  while (auto out = connection.poll_transmit()) (void)send_datagram(socket, *out);
}

std::optional<Datagram> receive_now(UdpSocket& socket, std::span<std::uint8_t> buffer) {
  for (;;) {
    sockaddr_storage from{};
    // Set again on each pass, since recvfrom overwrites it with the length of the sender's
    // address.
    socklen_t size = sizeof from;
    const auto n = ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    auto source = kestrune::rtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
    if (!source || n == 0) continue;  // empty or of an unknown family: dropped
    // The bytes are a view into `buffer`, so the next read into it overwrites them.
    return Datagram{*source, buffer.first(static_cast<std::size_t>(n))};
  }
}

rt::Task<bool> readable(UdpSocket& socket) {
  auto ec = co_await socket.async_wait(UdpSocket::wait_read, rt::use_task);
  co_return !ec;
}

}  // namespace kestrune::screenshare::viewer
