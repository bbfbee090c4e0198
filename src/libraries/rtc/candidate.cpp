/*
 * Builds ICE candidates from addresses and converts them to and from their SDP text. Priority and
 * foundation are computed when a host or srflx candidate is built, but taken from the text as they
 * stand when one is parsed. Parsing splits the line into fields, checks the fixed ones in order,
 * then reads key and value pairs; the first bad field ends it with an error that names it.
 */
#include "rtc/candidate.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace kestrune::rtc {
namespace {

// Runs of spaces count as one separator, and leading or trailing ones give no empty parts. The
// parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // T sets the range: from_chars reports 70000 as an error for std::uint16_t. The end check
  // refuses trailing characters, as in "12a".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::unexpected<Error> bad(std::string_view what) { return fail(fmt::format("ICE bad candidate: {}", what)); }

std::string foundation_of(CandidateType type, const Address& base) {
  // Same type and base give the same foundation (RFC 8445 5.1.1.3).
  std::uint32_t h = 2166136261u;
  auto mix = [&](std::uint8_t b) { h = (h ^ b) * 16777619u; };
  mix(static_cast<std::uint8_t>(type));
  // The port is left out, so two sockets on one IP get the same foundation for the same type.
  for (std::size_t i = 0; i < base.ip_size(); ++i) mix(base.ip[i]);
  // At most nine digits, within the 32 characters parse_candidate accepts.
  return std::to_string(h % 1000000000u);
}

}  // namespace

// parse_candidate compares against these same spellings, so a change here needs one there.
std::string_view name(CandidateType type) {
  switch (type) {
    case CandidateType::host:
      return "host";
    case CandidateType::srflx:
      return "srflx";
    case CandidateType::prflx:
      return "prflx";
    case CandidateType::relay:
      return "relay";
  }
  return "host";
}

std::uint32_t type_preference(CandidateType type) {
  switch (type) {
    case CandidateType::host:
      return 126;
    case CandidateType::prflx:
      return 110;
    case CandidateType::srflx:
      return 100;
    case CandidateType::relay:
      return 0;
  }
  return 0;
}

// Type outweighs family, and family outweighs component. An IPv4 host with component 1 gets 126 <<
// 24 | 65534 << 8 | 255 = 2130706175; the IPv6 one is 256 higher and so preferred. `component`
// must be 1 to 256: with 0 the last term becomes 256 and spills into the family bits.
std::uint32_t candidate_priority(CandidateType type, Address::Family family, std::uint32_t component) {
  std::uint32_t local = family == Address::Family::v6 ? 65535 : 65534;
  return (type_preference(type) << 24) | (local << 8) | (256 - component);
}

Candidate host_candidate(const Address& address) {
  Candidate c;
  c.type = CandidateType::host;
  c.address = address;
  c.priority = candidate_priority(c.type, address.family);
  c.foundation = foundation_of(c.type, address);
  return c;
}

Candidate srflx_candidate(const Address& mapped, const Address& base) {
  Candidate c;
  c.type = CandidateType::srflx;
  c.address = mapped;
  c.related = base;
  // Family and foundation come from the local base, not the mapped address, so srflx candidates
  // from one base IP share a foundation whatever address each was mapped to.
  c.priority = candidate_priority(c.type, base.family);
  c.foundation = foundation_of(c.type, base);
  return c;
}

// Writes no "a=" prefix. parse_candidate reads the first eight fields by position, so their order
// must match there.
std::string to_sdp(const Candidate& c) {
  std::string out = fmt::format("candidate:{} {} {} {} {} {} typ {}", c.foundation, c.component, c.transport,
                                c.priority, c.address.ip_string(), c.address.port, name(c.type));
  if (c.related) out += fmt::format(" raddr {} rport {}", c.related->ip_string(), c.related->port);
  if (c.tcptype) out += fmt::format(" tcptype {}", *c.tcptype);
  if (c.ufrag) out += fmt::format(" ufrag {}", *c.ufrag);
  return out;
}

Result<Candidate> parse_candidate(std::string_view text) {
  if (text.starts_with("a=")) text.remove_prefix(2);
  if (!text.starts_with("candidate:")) return bad("missing \"candidate:\" prefix");
  text.remove_prefix(10);
  auto parts = split_spaces(text);
  // The eight fixed fields are foundation, component, transport, priority, address, port, "typ"
  // and the type; this check makes the indexing below valid.
  if (parts.size() < 8) return bad("too few fields");
  Candidate c;
  c.foundation = std::string(parts[0]);
  if (c.foundation.empty() || c.foundation.size() > 32) return bad("foundation");
  auto component = number<std::uint32_t>(parts[1]);
  if (!component || *component < 1 || *component > 256) return bad("component id");
  c.component = *component;
  c.transport = std::string(parts[2]);
  // Lower-cased before the comparison, so "UDP" is accepted and stored as "udp".
  for (auto& ch : c.transport) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (c.transport != "udp") return bad(fmt::format("transport {}", parts[2]));
  auto priority = number<std::uint32_t>(parts[3]);
  if (!priority) return bad("priority");
  c.priority = *priority;
  // Read ahead of the address because from_ip takes both. Port 0 is accepted.
  auto port = number<std::uint16_t>(parts[5]);
  if (!port) return bad("port");
  auto address = Address::from_ip(parts[4], *port);
  if (!address) return bad(fmt::format("address {}", parts[4]));
  c.address = *address;
  if (parts[6] != "typ") return bad("missing \"typ\"");
  if (parts[7] == "host")
    c.type = CandidateType::host;
  else if (parts[7] == "srflx")
    c.type = CandidateType::srflx;
  else if (parts[7] == "prflx")
    c.type = CandidateType::prflx;
  else if (parts[7] == "relay")
    c.type = CandidateType::relay;
  else
    return bad(fmt::format("type {}", parts[7]));
  std::optional<std::string_view> raddr;
  std::optional<std::uint16_t> rport;
  // Extensions come in pairs from index 8; when a key is repeated, the last value wins.
  for (std::size_t i = 8; i + 1 < parts.size(); i += 2) {
    auto key = parts[i];
    auto value = parts[i + 1];
    if (key == "raddr")
      raddr = value;
    else if (key == "rport") {
      rport = number<std::uint16_t>(value);
      if (!rport) return bad("rport");
    } else if (key == "tcptype")
      c.tcptype = std::string(value);
    else if (key == "ufrag")
      c.ufrag = std::string(value);
    // other extension attributes (generation, network-id, ...) are ignored
  }
  // The loop skips a lone last key, so it is caught here: nine parts leave one over.
  if ((parts.size() - 8) % 2 != 0) return bad("extension without value");
  // Checked after the loop because raddr and rport may come in either order, and one without the
  // other is refused.
  if (raddr || rport) {
    if (!raddr || !rport) return bad("raddr without rport");
    auto related = Address::from_ip(*raddr, *rport);
    if (!related) return bad(fmt::format("raddr {}", *raddr));
    c.related = *related;
  }
  return c;
}

}  // namespace kestrune::rtc
