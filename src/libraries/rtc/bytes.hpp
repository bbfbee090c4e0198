#pragma once
// Big-endian reads of the packet readers; callers check the length first.

#include <cstdint>

namespace kestrune::rtc::bytes {

[[nodiscard]] inline std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
[[nodiscard]] inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace kestrune::rtc::bytes
