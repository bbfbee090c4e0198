#pragma once
// Sorting of the datagrams that share one UDP socket (RFC 7983 with the
// RTP/RTCP split of RFC 5761): the first byte picks the protocol, and for
// RTP-range bytes the second byte tells RTCP (packet types 192-223) from RTP.

#include <cstdint>
#include <span>

namespace kestrune::rtc {

enum class PacketKind : std::uint8_t { stun, zrtp, dtls, turn_channel, rtp, rtcp, unknown };

[[nodiscard]] PacketKind classify(std::span<const std::uint8_t> datagram);

}  // namespace kestrune::rtc
