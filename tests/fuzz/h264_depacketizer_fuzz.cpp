// Feeds arbitrary RTP payloads to the H.264 depacketiser, and arbitrary
// access units through the packetiser and back. Besides crashes, a unit that
// is not Annex B, a unit over the size cap, or a round trip that does not give
// back the same units is a fault.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "rtc/h264.hpp"

namespace {

using namespace kestrune::rtc;

void require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::size_t kCap = 64 * 1024;

void check_unit(const H264AccessUnit& unit) {
  require(unit.data.size() > 4 && unit.data.size() <= kCap);
  require(unit.data[0] == 0 && unit.data[1] == 0 && unit.data[2] == 0 && unit.data[3] == 1);
  require(unit.first_sequence <= unit.last_sequence);
}

// Records of [sequence (2)][flags (1): marker, timestamp step][length (1)][payload].
void packets(std::span<const std::uint8_t> in) {
  H264Depacketizer d({.reorder_window = std::size_t{1} + in[0] % 32u, .max_unit_bytes = kCap});
  in = in.subspan(1);
  std::uint32_t time = 0;
  while (in.size() >= 4) {
    const auto sequence = static_cast<std::uint16_t>((in[0] << 8) | in[1]);
    const std::uint8_t flags = in[2];
    const std::size_t length = std::min<std::size_t>(in[3], in.size() - 4);
    time += (flags >> 1) * 3000u;
    for (const auto& unit : d.push(sequence, time, (flags & 1) != 0, in.subspan(4, length))) check_unit(unit);
    in = in.subspan(4 + length);
  }
  const auto& c = d.counters();
  require(c.late <= c.received);
}

// [max payload (1)] then an Annex B access unit.
void round_trip(std::span<const std::uint8_t> in) {
  const std::size_t max_payload = in[0] + 3u;
  const auto unit = in.subspan(1);
  std::vector<std::uint8_t> expected;
  for (auto nal : split_annex_b(unit)) {
    const std::uint8_t type = nal[0] & 0x1F;
    if (type == 0 || type >= 24) continue;
    expected.insert(expected.end(), {0, 0, 0, 1});
    expected.insert(expected.end(), nal.begin(), nal.end());
  }
  const auto payloads = packetize_h264(unit, max_payload);
  require(payloads.empty() == expected.empty());
  H264Depacketizer d;
  std::vector<H264AccessUnit> out;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    require(!payloads[i].empty() && payloads[i].size() <= max_payload);
    for (auto& u :
         d.push(static_cast<std::uint16_t>(65000 + i), 1234, i + 1 == payloads.size(), payloads[i])) {
      out.push_back(std::move(u));
    }
  }
  if (expected.empty()) return;
  require(out.size() == 1 && out[0].data == expected);
  require(d.counters().malformed == 0 && d.lost() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  if (data[0] & 1) {
    round_trip(in);
  } else {
    packets(in);
  }
  return 0;
}
