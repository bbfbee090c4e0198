/*
 * Decides by form alone whether text is host[:port]; nothing is looked up. address_error splits
 * the text into host and port, and the helpers judge each part.
 */
#include "components/rail/server_address.hpp"

#include <algorithm>
#include <charconv>

namespace kestrune::components::rail {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Dot-separated labels of letters, digits and inner hyphens (IPv4 too).
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // One trailing dot is allowed. A lone "." leaves an empty host, which the loop rejects as an
  // empty label.
  if (host.back() == '.') host.remove_suffix(1);  // the root label
  std::size_t start = 0;
  // The bound is inclusive so that an empty last label is seen: "a.." is cut to "a." and fails at
  // start 2. After a good last label, start is size + 1 and the loop ends.
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::ranges::all_of(label, [](char c) { return is_alnum(c) || c == '-'; })) return false;
    start = dot + 1;
  }
  return true;
}

bool is_ipv6(std::string_view inner) {
  if (inner.size() < 2 || inner.size() > 45) return false;
  return std::ranges::all_of(inner, [](char c) { return is_hex(c) || c == ':' || c == '.'; }) &&
         inner.find(':') != std::string_view::npos;
}

bool is_port(std::string_view digits) {
  // Five digits at most, so the number cannot overflow.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The end test rejects trailing characters, as in "80a".
  return ec == std::errc{} && end == digits.data() + digits.size() && port >= 1 && port <= 65535;
}

}  // namespace

std::optional<std::string> address_error(std::string_view text) {
  const std::string_view kHint =
      "That is not a server address. Enter a host name, or host:port (chat.example.org:8443).";
  std::string_view host = text;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::string(kHint);
    // "[::1]:8443" gives the host "[::1]" and the port "8443".
    host = text.substr(0, close + 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::string(kHint);
      port = rest.substr(1);
    }
    if (!is_ipv6(host.substr(1, host.size() - 2))) return std::string(kHint);
  } else {
    // An unbracketed "::1" splits at its first colon and fails with an empty host.
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
    if (!is_host_name(host)) return std::string(kHint);
  }
  // "host:" has a port that is empty, so it fails here.
  if (port && !is_port(*port)) return "The port must be a number from 1 to 65535.";
  return std::nullopt;
}

}  // namespace kestrune::components::rail
