#pragma once
// SipHash with c compression and d finalisation rounds and a 128-bit key:
// the stable ids the capture gives its sources are SipHash-1-3 with an all
// zero key, the same in every run.

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune::base {

[[nodiscard]] std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                                    std::span<const std::uint8_t> data);

// SipHash-1-3 with the all-zero key.
[[nodiscard]] std::uint64_t siphash13_zero_key(std::string_view data);

}  // namespace kestrune::base
