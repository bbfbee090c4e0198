// Feeds arbitrary datagrams to the real-time transport's readers: the
// demultiplexer, STUN (with its integrity and fingerprint checks, and an ICE
// agent handling whatever parses), RTP and RTCP, and the candidate text.
// Besides crashes, a payload outside the packet, or RTCP that we write but
// cannot read back, is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "rtc/candidate.hpp"
#include "rtc/demux.hpp"
#include "rtc/ice.hpp"
#include "rtc/rtcp.hpp"
#include "rtc/rtp.hpp"
#include "rtc/stun.hpp"

namespace {

using namespace kestrune::rtc;

void require(bool holds) {
  if (!holds) std::abort();
}

IceAgent& agent() {
  static IceAgent* instance = [] {
    auto* a = new IceAgent({"ufrag", "password-of-22-chars!!"}, IceRole::controlled);
    a->set_remote_credentials("them", "their-password-22-char");
    (void)a->add_local_candidate(host_candidate(Address::v4(127, 0, 0, 1, 4000)));
    (void)a->add_remote_candidate(host_candidate(Address::v4(127, 0, 0, 1, 5000)));
    return a;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)classify(bytes);

  if (auto m = stun::Message::parse(bytes)) {
    for (const auto& a : m->attributes()) require(a.offset + a.length <= size);
    (void)m->check_integrity("password-of-22-chars!!");
    (void)m->check_fingerprint();
    (void)m->xor_mapped_address();
    (void)m->username();
    (void)m->error_code();
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(size);
    if (agent().accepts(*m))
      agent().handle_packet(now, Address::v4(127, 0, 0, 1, 5000), Address::v4(127, 0, 0, 1, 4000), *m);
    agent().handle_timeout(now);
    while (agent().poll_transmit()) {
    }
    while (agent().poll_event()) {
    }
  }

  if (auto v = read_rtp(bytes, {1, 2})) require(v->payload_offset + v->payload_size <= size);

  if (auto packets = read_rtcp(bytes)) {
    std::vector<std::uint8_t> written;
    for (const auto& p : *packets)
      if (!std::holds_alternative<rtcp::Other>(p)) write_rtcp(p, written);
    if (!written.empty()) require(read_rtcp(written).has_value());
  }

  (void)parse_candidate(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
