#pragma once
// A UDP transport address (IPv4 or IPv6 with a port), kept as plain bytes so
// that the sans-IO stack needs no socket headers in its interface.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace kestrune::rtc {

struct Address {
  enum class Family : std::uint8_t { v4, v6 };

  Family family = Family::v4;
  std::array<std::uint8_t, 16> ip{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 only

  [[nodiscard]] static Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                  std::uint16_t port);
  // "1.2.3.4:5" or "[::1]:5"; a bare IPv6 address without brackets is refused.
  [[nodiscard]] static std::optional<Address> parse(std::string_view text);
  // An IP without port ("1.2.3.4", "::1") and a port.
  [[nodiscard]] static std::optional<Address> from_ip(std::string_view ip, std::uint16_t port);
  [[nodiscard]] static std::optional<Address> from_sockaddr(const sockaddr* address);

  // Fills `out` (room for a sockaddr_storage) and returns the length used.
  std::uint32_t to_sockaddr(void* out) const;
  [[nodiscard]] std::size_t ip_size() const { return family == Family::v4 ? 4 : 16; }
  [[nodiscard]] std::string ip_string() const;
  // "1.2.3.4:5" or "[::1]:5".
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] bool is_loopback() const;
  [[nodiscard]] bool is_unspecified() const;
  [[nodiscard]] bool is_link_local() const;

  auto operator<=>(const Address&) const = default;
};

}  // namespace kestrune::rtc
