/*
 * Converts transport addresses between text, the socket structs and a plain byte form, and
 * classifies them. The IP bytes stay in network order throughout while the port is held in host
 * order, so ports are swapped at the sockaddr boundary alone. Text with a port is split first, and
 * its host part then goes through the same IP parser that takes bare addresses.
 */
#include "rtc/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace kestrune::rtc {

Address Address::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  Address out;
  out.ip[0] = a;
  out.ip[1] = b;
  out.ip[2] = c;
  out.ip[3] = d;
  out.port = port;
  return out;
}

std::optional<Address> Address::from_ip(std::string_view ip, std::uint16_t port) {
  // inet_pton needs a terminated string, hence the copy below; the cap bounds its size.
  if (ip.empty() || ip.size() > 64) return std::nullopt;
  std::string text(ip);
  Address out;
  out.port = port;
  if (inet_pton(AF_INET, text.c_str(), out.ip.data()) == 1) return out;
  // Text that is not IPv4 is tried as IPv6, so the text itself decides the family.
  out.family = Family::v6;
  if (inet_pton(AF_INET6, text.c_str(), out.ip.data()) == 1) return out;
  return std::nullopt;
}

std::optional<Address> Address::parse(std::string_view text) {
  std::string_view host;
  std::string_view port_text;
  bool bracketed = false;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    // For "[::1]:5" `close` is 4, so the host is the three characters "::1" and the port text
    // starts at index 6.
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    bracketed = true;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs its brackets
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The port must be digits to the end: "5x" stops early, and 70000 fits `unsigned` but fails the
  // range check.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
    return std::nullopt;
  auto out = from_ip(host, static_cast<std::uint16_t>(port));
  if (!out || (out->family == Family::v6) != bracketed) return std::nullopt;
  return out;
}

std::optional<Address> Address::from_sockaddr(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  Address out;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    // Copied rather than cast, so the pointer needs no particular alignment; it must cover the
    // whole struct of its family.
    std::memcpy(&in, address, sizeof in);
    std::memcpy(out.ip.data(), &in.sin_addr, 4);
    out.port = ntohs(in.sin_port);
    return out;
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in{};
    std::memcpy(&in, address, sizeof in);
    out.family = Family::v6;
    std::memcpy(out.ip.data(), &in.sin6_addr, 16);
    out.port = ntohs(in.sin6_port);
    out.scope_id = in.sin6_scope_id;
    return out;
  }
  return std::nullopt;
}

std::uint32_t Address::to_sockaddr(void* out) const {
  if (family == Family::v4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, ip.data(), 4);
    std::memcpy(out, &in, sizeof in);
    return sizeof in;
  }
  sockaddr_in6 in{};
  in.sin6_family = AF_INET6;
  in.sin6_port = htons(port);
  in.sin6_scope_id = scope_id;
  std::memcpy(&in.sin6_addr, ip.data(), 16);
  std::memcpy(out, &in, sizeof in);
  return sizeof in;
}

std::string Address::ip_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  // scope_id is not printed, so it is lost when an address goes through text.
  inet_ntop(family == Family::v4 ? AF_INET : AF_INET6, ip.data(), text, sizeof text);
  return text;
}

std::string Address::to_string() const {
  if (family == Family::v4) return ip_string() + ":" + std::to_string(port);
  return "[" + ip_string() + "]:" + std::to_string(port);
}

bool Address::is_loopback() const {
  if (family == Family::v4) return ip[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kLoop;
}

bool Address::is_unspecified() const {
  for (std::size_t i = 0; i < ip_size(); ++i)
    if (ip[i] != 0) return false;
  return true;
}

bool Address::is_link_local() const {
  if (family == Family::v4) return ip[0] == 169 && ip[1] == 254;
  // fe80::/10: the mask keeps the top two bits of the second byte, so 0x80 to 0xbf match and
  // fec0:: does not.
  return ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80;
}

}  // namespace kestrune::rtc
