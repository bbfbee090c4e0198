#pragma once
// ICE candidates (RFC 8445) and their SDP attribute form (RFC 8839, without
// the "a=" prefix), the form the file-transfer signalling exchanges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "rtc/address.hpp"

namespace kestrune::rtc {

enum class CandidateType : std::uint8_t { host, srflx, prflx, relay };

[[nodiscard]] std::string_view name(CandidateType type);
[[nodiscard]] std::uint32_t type_preference(CandidateType type);

struct Candidate {
  std::string foundation;
  std::uint32_t component = 1;
  std::string transport = "udp";
  std::uint32_t priority = 0;
  Address address;
  CandidateType type = CandidateType::host;
  std::optional<Address> related;  // the base of a reflexive candidate
  std::optional<std::string> tcptype;
  std::optional<std::string> ufrag;

  bool operator==(const Candidate&) const = default;
};

// RFC 8445 5.1.2.1: type preference << 24 | local preference << 8 | (256 - component);
// local preference 65535 for IPv6 and 65534 for IPv4.
[[nodiscard]] std::uint32_t candidate_priority(CandidateType type, Address::Family family,
                                               std::uint32_t component = 1);

// A host candidate or a server-reflexive one over `base`, with foundation and priority filled in.
[[nodiscard]] Candidate host_candidate(const Address& address);
[[nodiscard]] Candidate srflx_candidate(const Address& mapped, const Address& base);

// "candidate:{foundation} {component} {transport} {priority} {ip} {port} typ {type}"
// with " raddr {} rport {}", " tcptype {}" and " ufrag {}" when present.
[[nodiscard]] std::string to_sdp(const Candidate& candidate);
// Reads that form (with or without the "a=" prefix); errors start with "ICE bad candidate: ".
[[nodiscard]] Result<Candidate> parse_candidate(std::string_view text);

}  // namespace kestrune::rtc
