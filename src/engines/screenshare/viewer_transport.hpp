#pragma once
// Moving datagrams between a receiving session's UDP socket and its WebRTC
// connection, for the stream viewer and listen-along: what the connection
// wants to send goes out (a failed send is dropped: the stack retransmits
// what matters), and what waits on the socket comes in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <boost/asio/ip/udp.hpp>

#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "rtc/ice.hpp"

namespace kestrune::rtc {
class Rtc;
}

namespace kestrune::screenshare::viewer {

using UdpSocket = boost::asio::ip::udp::socket;

// Sends one datagram to its destination; false when the send failed.
bool send_datagram(UdpSocket& socket, const kestrune::rtc::Transmit& transmit);

// Every datagram the connection has queued.
void flush_transmits(kestrune::rtc::Rtc& connection, UdpSocket& socket);

// One datagram waiting on the socket (a viewer's or a share's), read into `buffer` (a longer one is cut
// to the buffer's size), without waiting; none when nothing waits or the read failed.
struct Datagram {
  kestrune::rtc::Address from;
  std::span<const std::uint8_t> bytes;
};
[[nodiscard]] std::optional<Datagram> receive_now(UdpSocket& socket, std::span<std::uint8_t> buffer);

// Completes when the socket has something to read (or reports an error: false).
[[nodiscard]] rt::Task<bool> readable(UdpSocket& socket);

}  // namespace kestrune::screenshare::viewer
