// Feeds arbitrary text to the reader of the other side's direct-path
// description (the "quic" object of an offer or answer) and, when it is
// accepted, to the candidate reader that the peer then runs on each line.
// Besides crashes, an accepted description outside the reader's bounds, one
// that does not survive writing and reading again, or a candidate that reads
// back differently from what it writes, is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rtc/candidate.hpp"
#include "transfer/quic/description.hpp"

namespace quic = kestrune::transfer::quic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto read = quic::Description::from_json(value);
  if (!read) return 0;
  if (!quic::is_ice_credential(read->ufrag, quic::kMinUfrag) ||
      !quic::is_ice_credential(read->pwd, quic::kMinPwd))
    std::abort();
  if (read->candidates.size() > quic::kMaxCandidates || read->fingerprint.size() > quic::kMaxFingerprintText)
    std::abort();
  if (quic::Description::from_json(read->to_json()) != read) std::abort();
  for (const auto& line : read->candidates) {
    if (line.size() > quic::kMaxCandidateText) std::abort();
    auto candidate = kestrune::rtc::parse_candidate(line);
    if (!candidate) continue;
    auto again = kestrune::rtc::parse_candidate(kestrune::rtc::to_sdp(*candidate));
    if (!again || *again != *candidate) std::abort();
  }
  return 0;
}
