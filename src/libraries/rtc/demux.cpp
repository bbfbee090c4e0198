/*
 * Maps a datagram to a protocol by its first byte's range; empty input and unlisted values give
 * unknown.
 */
#include "rtc/demux.hpp"

namespace kestrune::rtc {

PacketKind classify(std::span<const std::uint8_t> datagram) {
  if (datagram.empty()) return PacketKind::unknown;
  std::uint8_t b = datagram[0];
  if (b <= 3) return PacketKind::stun;
  if (b >= 16 && b <= 19) return PacketKind::zrtp;
  if (b >= 20 && b <= 63) return PacketKind::dtls;
  if (b >= 64 && b <= 79) return PacketKind::turn_channel;
  if (b >= 128 && b <= 191) {
    if (datagram.size() < 2) return PacketKind::unknown;
    std::uint8_t pt = datagram[1];
    // Second byte 200 means rtcp; 96, or 224 with the marker bit set, means rtp.
    return pt >= 192 && pt <= 223 ? PacketKind::rtcp : PacketKind::rtp;
  }
  return PacketKind::unknown;
}

}  // namespace kestrune::rtc
