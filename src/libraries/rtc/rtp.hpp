#pragma once
// RTP packets (RFC 3550) with the one-byte and two-byte header extensions
// (RFC 8285): the mid extension (RFC 8843) and the transport-wide sequence
// number, at the ids the connection was configured with. Every length read
// from a packet is checked before use.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune::rtc {

struct RtpExtensionIds {
  std::optional<std::uint8_t> mid;
  std::optional<std::uint8_t> transport_cc;
  bool operator==(const RtpExtensionIds&) const = default;
};

struct RtpHeader {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::optional<std::string> mid;
  std::optional<std::uint16_t> transport_sequence;
};

struct RtpPacketView {
  RtpHeader header;
  std::size_t payload_offset = 0;
  std::size_t payload_size = 0;
};

// None for anything that is not a well-formed RTP packet.
[[nodiscard]] std::optional<RtpPacketView> read_rtp(std::span<const std::uint8_t> packet,
                                                    const RtpExtensionIds& ids);

// Writes header, the configured extensions that have values, and the payload.
[[nodiscard]] std::vector<std::uint8_t> write_rtp(const RtpHeader& header, const RtpExtensionIds& ids,
                                                  std::span<const std::uint8_t> payload);

}  // namespace kestrune::rtc
